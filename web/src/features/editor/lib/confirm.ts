import { cropForServer, type Frame, type Rect } from './crop';
import { clockTenths, isTrimmed } from './trim';

export interface EditPlan {
  trimStart: number;
  trimEnd: number;
  duration: number;
  crop: Rect | null;
  frame: Frame;
  precise: boolean;
  encoder: string;
  quality: number;
  hasOriginal: boolean;
}

const ENCODERS: Record<string, string> = {
  '': 'the encoder from the settings',
  x264: 'x264',
  videotoolbox: 'VideoToolbox',
};

export const reencodes = (p: Pick<EditPlan, 'precise' | 'crop' | 'frame'>) => p.precise || cropForServer(p.crop, p.frame) !== null;

// Whether the plan changes anything the server would act on.
export function changesSomething(p: EditPlan): boolean {
  return isTrimmed(p.trimStart, p.trimEnd, p.duration) || reencodes(p);
}

// The confirmation before an edit: what is kept, what is cropped, how it is cut, and what
// becomes of the backup.
export function confirmLines(p: EditPlan): string[] {
  const crop = cropForServer(p.crop, p.frame);
  const lines: string[] = [];
  if (isTrimmed(p.trimStart, p.trimEnd, p.duration)) {
    lines.push(
      `Trim: keep ${clockTenths(p.trimStart)} to ${clockTenths(p.trimEnd)} (${clockTenths(p.trimEnd - p.trimStart)} of ${clockTenths(p.duration)}).`,
    );
  } else {
    lines.push('Trim: none, the whole length is kept.');
  }
  lines.push(crop ? `Crop: keep ${crop.w}×${crop.h} pixels from ${crop.x}, ${crop.y} (of ${p.frame.w}×${p.frame.h}).` : 'Crop: none.');
  if (reencodes(p)) {
    const why = !p.precise ? ' (a crop always re-encodes)' : '';
    const q = p.quality > 0 ? `, quality ${Math.trunc(p.quality)}` : '';
    lines.push(`Mode: precise cut, re-encoded with ${ENCODERS[p.encoder] ?? p.encoder}${q}${why}.`);
  } else {
    lines.push('Mode: fast cut at key frames, without re-encoding (the cut may move to the nearest key frame).');
  }
  lines.push(
    p.hasOriginal
      ? 'The existing backup of the original stays untouched; the current file is replaced.'
      : 'The current file becomes the backup, so you can revert this edit.',
  );
  return lines;
}

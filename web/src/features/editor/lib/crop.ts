// The crop rectangle of the editor, in the video's own pixels: kept inside the frame and
// never smaller than MIN_CROP on either side (or the frame itself, for tiny videos).

export interface Rect {
  x: number;
  y: number;
  w: number;
  h: number;
}

export interface Frame {
  w: number;
  h: number;
}

export type Handle = 'move' | 'n' | 's' | 'e' | 'w' | 'ne' | 'nw' | 'se' | 'sw';

export const MIN_CROP = 32;

const clamp = (v: number, lo: number, hi: number) => Math.min(Math.max(v, lo), Math.max(lo, hi));

function minSize(f: Frame, min: number): Frame {
  return { w: Math.min(min, f.w), h: Math.min(min, f.h) };
}

// Any rectangle made to fit: whole pixels, at least the minimum, inside the frame (the size is
// fixed first, then the position moves it in).
export function clampRect(r: Rect, f: Frame, min = MIN_CROP): Rect {
  const m = minSize(f, min);
  const w = clamp(Math.round(r.w), m.w, f.w);
  const h = clamp(Math.round(r.h), m.h, f.h);
  return { x: clamp(Math.round(r.x), 0, f.w - w), y: clamp(Math.round(r.y), 0, f.h - h), w, h };
}

// The rectangle while one of its handles is dragged by (dx, dy) video pixels from where the
// drag began. Moving keeps the size; an edge stops at the frame and at the minimum size
// instead of pushing the opposite edge.
export function dragRect(start: Rect, handle: Handle, dx: number, dy: number, f: Frame, min = MIN_CROP): Rect {
  if (handle === 'move') {
    return {
      x: Math.round(clamp(start.x + dx, 0, f.w - start.w)),
      y: Math.round(clamp(start.y + dy, 0, f.h - start.h)),
      w: start.w,
      h: start.h,
    };
  }
  const m = minSize(f, min);
  let left = start.x;
  let top = start.y;
  let right = start.x + start.w;
  let bottom = start.y + start.h;
  if (handle.includes('w')) left = clamp(left + dx, 0, right - m.w);
  if (handle.includes('e')) right = clamp(right + dx, left + m.w, f.w);
  if (handle.includes('n')) top = clamp(top + dy, 0, bottom - m.h);
  if (handle.includes('s')) bottom = clamp(bottom + dy, top + m.h, f.h);
  left = Math.round(left);
  top = Math.round(top);
  return { x: left, y: top, w: Math.round(right) - left, h: Math.round(bottom) - top };
}

export interface Detected extends Rect {
  width: number;
  height: number;
}

// The detector's answer covers its whole picture: there are no bars to cut.
export function detectedWhole(d: Detected): boolean {
  return d.x <= 0 && d.y <= 0 && d.w >= d.width && d.h >= d.height;
}

// The detector's answer, measured on a picture of width × height, in the editor's frame.
export function scaleDetected(d: Detected, f: Frame, min = MIN_CROP): Rect {
  const sx = d.width > 0 ? f.w / d.width : 1;
  const sy = d.height > 0 ? f.h / d.height : 1;
  return clampRect({ x: d.x * sx, y: d.y * sy, w: d.w * sx, h: d.h * sy }, f, min);
}

export const isWholeFrame = (r: Rect, f: Frame) => r.x <= 0 && r.y <= 0 && r.w >= f.w && r.h >= f.h;

// What the server is asked to keep: nothing for the whole frame, else the rectangle with an
// even width and height (the encoder needs them; the server would round the same way).
export function cropForServer(r: Rect | null, f: Frame): Rect | null {
  if (!r || isWholeFrame(r, f)) return null;
  return { x: r.x, y: r.y, w: r.w - (r.w % 2), h: r.h - (r.h % 2) };
}

// A starting rectangle when cropping is switched on: the frame less a tenth on each side.
export function initialRect(f: Frame, min = MIN_CROP): Rect {
  return clampRect({ x: f.w * 0.1, y: f.h * 0.1, w: f.w * 0.8, h: f.h * 0.8 }, f, min);
}

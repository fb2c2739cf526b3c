import { describe, expect, it } from 'vitest';
import { changesSomething, confirmLines, type EditPlan } from './confirm';
import { clampTrim, clockTenths } from './trim';

const base: EditPlan = {
  trimStart: 0,
  trimEnd: 120,
  duration: 120,
  crop: null,
  frame: { w: 1280, h: 720 },
  precise: false,
  encoder: '',
  quality: 0,
  hasOriginal: false,
};

describe('confirmLines', () => {
  it.each<[string, Partial<EditPlan>, string[]]>([
    [
      'a fast trim of an unedited video',
      { trimStart: 12, trimEnd: 95.5 },
      [
        'Trim: keep 0:12.0 to 1:35.5 (1:23.5 of 2:00.0).',
        'Crop: none.',
        'Mode: fast cut at key frames, without re-encoding (the cut may move to the nearest key frame).',
        'The current file becomes the backup, so you can revert this edit.',
      ],
    ],
    [
      'a precise trim of an edited video with a chosen encoder',
      { trimStart: 0, trimEnd: 60, precise: true, encoder: 'x264', quality: 23.7, hasOriginal: true },
      [
        'Trim: keep 0:00.0 to 1:00.0 (1:00.0 of 2:00.0).',
        'Crop: none.',
        'Mode: precise cut, re-encoded with x264, quality 23.',
        'The existing backup of the original stays untouched; the current file is replaced.',
      ],
    ],
    [
      'a crop alone always re-encodes',
      { crop: { x: 0, y: 141, w: 1280, h: 437 } },
      [
        'Trim: none, the whole length is kept.',
        'Crop: keep 1280×436 pixels from 0, 141 (of 1280×720).',
        'Mode: precise cut, re-encoded with the encoder from the settings (a crop always re-encodes).',
        'The current file becomes the backup, so you can revert this edit.',
      ],
    ],
    [
      'a whole-frame rectangle is no crop',
      { crop: { x: 0, y: 0, w: 1280, h: 720 }, precise: true },
      [
        'Trim: none, the whole length is kept.',
        'Crop: none.',
        'Mode: precise cut, re-encoded with the encoder from the settings.',
        'The current file becomes the backup, so you can revert this edit.',
      ],
    ],
  ])('%s', (_n, plan, want) => expect(confirmLines({ ...base, ...plan })).toEqual(want));

  it.each<[Partial<EditPlan>, boolean]>([
    [{}, false],
    [{ trimEnd: 119.995 }, false],
    [{ trimStart: 0.5 }, true],
    [{ trimEnd: 100 }, true],
    [{ precise: true }, true],
    [{ crop: { x: 0, y: 0, w: 1280, h: 720 } }, false],
    [{ crop: { x: 0, y: 10, w: 1280, h: 700 } }, true],
  ])('changesSomething(%o) is %s', (plan, want) => expect(changesSomething({ ...base, ...plan })).toBe(want));
});

describe('trim', () => {
  it.each<[number, number, number, 'start' | 'end', [number, number]]>([
    [10, 50, 60, 'start', [10, 50]],
    [-3, 50, 60, 'start', [0, 50]],
    [49.8, 50, 60, 'start', [49.5, 50]],
    [10, 70, 60, 'end', [10, 60]],
    [10, 10.2, 60, 'end', [10, 10.5]],
    [59.9, 60, 60, 'end', [59.5, 60]],
    [0, 0.2, 60, 'end', [0, 0.5]],
    [12.34, 40.06, 60, 'start', [12.3, 40.1]],
    [0, 5, 0.4, 'start', [0, 0.4]],
  ])('clampTrim(%d, %d, %d, %s)', (s, e, d, m, want) => expect(clampTrim(s, e, d, m)).toEqual(want));

  it.each([
    [0, '0:00.0'],
    [75.94, '1:15.9'],
    [3725, '1:02:05.0'],
    [59.96, '1:00.0'],
  ])('clockTenths(%d)', (s, want) => expect(clockTenths(s)).toBe(want));
});

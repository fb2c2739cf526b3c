import { describe, expect, it } from 'vitest';
import { clampRect, cropForServer, detectedWhole, dragRect, initialRect, scaleDetected, type Handle, type Rect } from './crop';

const F = { w: 640, h: 360 };
const r = (x: number, y: number, w: number, h: number): Rect => ({ x, y, w, h });

describe('clampRect keeps the rectangle inside the frame and at least 32×32', () => {
  it.each([
    ['already fine', r(10, 20, 100, 50), r(10, 20, 100, 50)],
    ['past the right and bottom edges', r(600, 300, 100, 100), r(540, 260, 100, 100)],
    ['negative position', r(-20, -5, 100, 100), r(0, 0, 100, 100)],
    ['too small', r(10, 10, 5, 20), r(10, 10, 32, 32)],
    ['bigger than the frame', r(-10, -10, 1000, 1000), r(0, 0, 640, 360)],
    ['fractions round to pixels', r(10.4, 10.6, 100.5, 50.2), r(10, 11, 101, 50)],
  ])('%s', (_n, given, want) => expect(clampRect(given, F)).toEqual(want));

  it('a frame smaller than the minimum is the minimum', () => {
    expect(clampRect(r(0, 0, 4, 4), { w: 20, h: 40 })).toEqual(r(0, 0, 20, 32));
  });
});

describe('dragRect', () => {
  const start = r(100, 100, 200, 100);
  it.each<[string, Handle, number, number, Rect]>([
    ['moves', 'move', 30, -20, r(130, 80, 200, 100)],
    ['moving stops at the left and top', 'move', -500, -500, r(0, 0, 200, 100)],
    ['moving stops at the right and bottom', 'move', 500, 500, r(440, 260, 200, 100)],
    ['the right edge grows', 'e', 50, 0, r(100, 100, 250, 100)],
    ['the right edge stops at the frame', 'e', 900, 0, r(100, 100, 540, 100)],
    ['the right edge stops at the minimum', 'e', -400, 0, r(100, 100, 32, 100)],
    ['the left edge stops at the minimum', 'w', 400, 0, r(268, 100, 32, 100)],
    ['the left edge stops at the frame', 'w', -400, 0, r(0, 100, 300, 100)],
    ['the top edge stops at the minimum', 'n', 0, 200, r(100, 168, 200, 32)],
    ['the bottom edge stops at the frame', 's', 0, 900, r(100, 100, 200, 260)],
    ['a corner moves two edges', 'nw', -20, -30, r(80, 70, 220, 130)],
    ['a corner stops at both limits', 'se', -900, 900, r(100, 100, 32, 260)],
    ['fractions round to pixels', 'ne', 10.4, -10.6, r(100, 89, 210, 111)],
  ])('%s', (_n, handle, dx, dy, want) => expect(dragRect(start, handle, dx, dy, F)).toEqual(want));
});

describe('detected black bars', () => {
  it.each([
    ['the same size', { x: 0, y: 40, w: 640, h: 280, width: 640, height: 360 }, F, r(0, 40, 640, 280)],
    ['measured on a bigger picture', { x: 0, y: 80, w: 1280, h: 560, width: 1280, height: 720 }, F, r(0, 40, 640, 280)],
    ['measured on a smaller picture', { x: 20, y: 0, w: 280, h: 180, width: 320, height: 180 }, F, r(40, 0, 560, 360)],
    ['without a picture size', { x: 8, y: 8, w: 100, h: 100, width: 0, height: 0 }, F, r(8, 8, 100, 100)],
    ['a tiny answer grows to the minimum', { x: 10, y: 10, w: 4, h: 4, width: 640, height: 360 }, F, r(10, 10, 32, 32)],
  ])('%s', (_n, d, f, want) => expect(scaleDetected(d, f)).toEqual(want));

  it.each([
    [{ x: 0, y: 0, w: 640, h: 360, width: 640, height: 360 }, true],
    [{ x: 0, y: 0, w: 1280, h: 720, width: 1280, height: 720 }, true],
    [{ x: 0, y: 40, w: 640, h: 280, width: 640, height: 360 }, false],
    [{ x: 2, y: 0, w: 638, h: 360, width: 640, height: 360 }, false],
  ])('whole picture %o → %s', (d, want) => expect(detectedWhole(d)).toBe(want));
});

describe('cropForServer', () => {
  it.each([
    ['no crop', null, null],
    ['the whole frame is no crop', r(0, 0, 640, 360), null],
    ['odd sizes round down to even', r(11, 13, 101, 51), r(11, 13, 100, 50)],
    ['even sizes stay', r(0, 40, 640, 280), r(0, 40, 640, 280)],
  ])('%s', (_n, given, want) => expect(cropForServer(given, F)).toEqual(want));

  it('starts cropping a tenth in from each side', () => expect(initialRect(F)).toEqual(r(64, 36, 512, 288)));
});

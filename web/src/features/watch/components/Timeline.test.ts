import { describe, expect, it } from 'vitest';
import { resumeAt } from '../hooks/usePlayback';
import { spriteTile } from './Timeline';

describe('sprite tiles', () => {
  // 10 tiles of 320×180 every 2 s, 5 to a row.
  const meta = { interval: 2, cols: 5, rows: 2, tile_w: 320, tile_h: 180, count: 10 };
  it.each([
    [0, '0px 0px'],
    [1.9, '0px 0px'],
    [2, '-160px 0px'],
    [9.99, '-640px 0px'],
    [10, '0px -90px'],
    [19, '-640px -90px'],
    [500, '-640px -90px'],
    [-3, '0px 0px'],
  ])('at %s s → %s', (t, pos) => {
    const tile = spriteTile(meta, t);
    expect(tile.backgroundPosition).toBe(pos);
    expect(tile.width).toBe(160);
    expect(tile.height).toBe(90);
    expect(tile.backgroundSize).toBe('800px 180px');
  });
});

describe('resume position', () => {
  it.each([
    [null, 100, null],
    [2, 100, null],
    [40, 100, 40],
    [94.9, 100, 94.9],
    [95, 100, null],
    [569, 600, 569],
    [570, 600, null],
    [40, null, null],
  ])('last %s of %s → %s', (last, dur, want) => expect(resumeAt(last, dur)).toBe(want));
});

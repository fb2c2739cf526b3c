import { describe, expect, it } from 'vitest';
import { duration, plural, resolution, size } from './format';

describe('format', () => {
  it.each([
    [null, ''],
    [0, '0:00'],
    [59.6, '1:00'],
    [61, '1:01'],
    [3600, '1:00:00'],
    [3725, '1:02:05'],
  ])('duration %s → %s', (s, want) => expect(duration(s)).toBe(want));
  it.each([
    [null, ''],
    [999, '999 B'],
    [1500, '1.5 KB'],
    [123_000_000, '123 MB'],
    [2_500_000_000, '2.5 GB'],
  ])('size %s → %s', (b, want) => expect(size(b)).toBe(want));
  it.each<[number | null, number | null, string]>([
    [null, 240, ''],
    [320, 240, '240p'],
    [1280, 720, '720p'],
    [1080, 1920, '1080p'],
    [3840, 2160, '4K'],
  ])('resolution %s×%s → %s', (w, h, want) => expect(resolution(w, h)).toBe(want));
  it('plural', () => {
    expect(plural(1, 'video')).toBe('1 video');
    expect(plural(3, 'video')).toBe('3 videos');
  });
});

import { describe, expect, it } from 'vitest';
import { screenKeys, wantsKeyList } from './screenKeys';

describe('screen keys', () => {
  it.each([
    ['/', 'Library'],
    ['/jobs', 'Job queue'],
    ['/edit/abc', 'Editor'],
    ['/playlists/xyz', 'Playlist'],
    ['/trash', null],
  ])('%s lists the keys of %s', (path, screen) => {
    expect(screenKeys(path)?.screen ?? null).toBe(screen);
  });

  it.each([
    ['?', '/jobs', false, true],
    ['?', '/jobs', true, false],
    ['?', '/watch/abc', false, false],
    ['/', '/', false, false],
  ])('%s on %s (typing %s) opens the list: %s', (key, path, typing, opens) => {
    expect(wantsKeyList(key, path, typing)).toBe(opens);
  });
});

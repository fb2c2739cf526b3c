import { describe, expect, it } from 'vitest';
import type { VideoLite, VideoPage } from '@/lib/types';
import { smartVideos } from './playlists';

const video = (i: number, extra: Partial<VideoLite> = {}): VideoLite =>
  ({ id: `v${String(i).padStart(6, '0')}`, status: 'ready', locked: false, v: { file: 1, thumb: 1, preview: 1, sprite: 1 }, ...extra }) as VideoLite;

// A fake library of n videos answering pages as the server does.
function library(n: number, mark: (i: number) => Partial<VideoLite> = () => ({})) {
  const all = Array.from({ length: n }, (_, i) => video(i, mark(i)));
  const asked: string[] = [];
  const fetchPage = async (qs: string): Promise<VideoPage> => {
    asked.push(qs);
    const p = new URLSearchParams(qs);
    const offset = Number(p.get('offset'));
    const limit = Number(p.get('limit'));
    return { items: all.slice(offset, offset + limit), total: n };
  };
  return { fetchPage, asked };
}

describe('smart playlists', () => {
  it.each([
    [0, 0, 1],
    [150, 150, 1],
    [200, 200, 1],
    [201, 201, 2],
    [450, 450, 3],
    [900, 500, 3],
  ])('%s videos in the library → %s queued in %s requests', async (n, want, requests) => {
    const lib = library(n);
    const got = await smartVideos({ q: 'x' }, lib.fetchPage);
    expect(got.length).toBe(want);
    expect(lib.asked.length).toBe(requests);
    expect(lib.asked.every((qs) => Number(new URLSearchParams(qs).get('limit')) <= 200)).toBe(true);
  });

  it('keeps only ready videos that are not locked', async () => {
    const lib = library(6, (i) => (i === 1 ? { status: 'processing' } : i === 2 ? { locked: true } : {}));
    const got = await smartVideos({}, lib.fetchPage);
    expect(got.map((v) => v.id)).toEqual(['v000000', 'v000003', 'v000004', 'v000005']);
  });

  it('sends the saved filter as query keys', async () => {
    const lib = library(1);
    await smartVideos({ q: 'ocean', tags: [3, 4], favorite: true, trash: true, sort: 'title' }, lib.fetchPage);
    const p = new URLSearchParams(lib.asked[0]);
    expect(p.get('q')).toBe('ocean');
    expect(p.get('tags')).toBe('3,4');
    expect(p.get('favorite')).toBe('1');
    expect(p.get('trash')).toBeNull();
    expect(p.get('sort')).toBe('title');
    expect(p.get('offset')).toBe('0');
  });
});

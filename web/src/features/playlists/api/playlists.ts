import { del, get, patch, post, put } from '@/lib/api';
import type { PlaylistLite, SavedSearch, VideoLite, VideoPage } from '@/lib/types';
import { startQueue, useQueue } from '@/features/queue';
import { putVideos } from '@/lib/serverCache';

export interface PlaylistItem {
  item_id: number;
  video: VideoLite;
}

export interface PlaylistInfo extends PlaylistLite {
  description: string;
  count: number;
  duration: number;
  cover: VideoLite | null;
  updated_at: number;
  pinned: boolean;
}

export interface Playlist extends PlaylistInfo {
  items: PlaylistItem[];
}

export const playlistKey = (id: string) => ['playlist', id] as const;

const ppath = (id: string) => `/api/playlists/${encodeURIComponent(id)}`;

export const listPlaylists = (signal?: AbortSignal) => get<PlaylistInfo[]>('/api/playlists', signal);
export const getPlaylist = (id: string, signal?: AbortSignal) => get<Playlist>(ppath(id), signal);
export const createPlaylist = (name: string, videoIds: string[] = [], description = '') =>
  post<PlaylistInfo>('/api/playlists', { name, description, video_ids: videoIds });
export const updatePlaylist = (id: string, body: { name?: string; description?: string; pinned?: boolean }) => patch<PlaylistInfo>(ppath(id), body);
export const deletePlaylist = (id: string) => del<void>(ppath(id));
export const appendItems = (id: string, videoIds: string[]) => post<Playlist>(`${ppath(id)}/items`, { video_ids: videoIds });
export const reorderItems = (id: string, itemIds: number[]) => put<Playlist>(`${ppath(id)}/items`, { item_ids: itemIds });
export const removeItem = (id: string, itemId: number) => del<Playlist>(`${ppath(id)}/items/${itemId}`);

export const updateSearch = (id: number, body: { name?: string; pinned?: boolean }) => patch<SavedSearch>(`/api/searches/${id}`, body);
export const deleteSearch = (id: number) => del<void>(`/api/searches/${id}`);

export const playable = (v: VideoLite) => v.status === 'ready' && !v.deleted_at && !v.locked && v.v.file > 0;

// Queues a playlist's playable videos in order or shuffled; answers the first id to open.
export function playPlaylist(p: Playlist, shuffle = false, startItem?: number): string | null {
  const items = p.items.filter((it) => it.video.status === 'ready' && !it.video.deleted_at);
  if (!items.length) return null;
  putVideos(items.map((it) => it.video));
  const start = startItem !== undefined ? Math.max(0, items.findIndex((it) => it.item_id === startItem)) : 0;
  const q = startQueue(
    items.map((it) => it.video.id),
    { playlistId: p.id, shuffle, start },
  );
  useQueue.getState().replace(q, p.name);
  return q.ids[q.index] ?? null;
}

export const SMART_LIMIT = 500;
export const SMART_PAGE = 200;

// A saved search's videos: up to 500, fetched 200 at a time, those that are ready and open.
export async function smartVideos(query: Record<string, unknown>, fetchPage: (qs: string) => Promise<VideoPage> = (qs) => get<VideoPage>(`/api/videos?${qs}`)): Promise<VideoLite[]> {
  const base = new URLSearchParams();
  for (const [k, val] of Object.entries(query ?? {})) {
    if (val === undefined || val === null || val === '') continue;
    if (Array.isArray(val)) {
      if (val.length) base.set(k, val.join(','));
    } else if (typeof val === 'boolean') base.set(k, val ? '1' : '0');
    else base.set(k, String(val));
  }
  base.delete('trash');
  const out: VideoLite[] = [];
  for (let offset = 0; offset < SMART_LIMIT; offset += SMART_PAGE) {
    const p = new URLSearchParams(base);
    p.set('offset', String(offset));
    p.set('limit', String(Math.min(SMART_PAGE, SMART_LIMIT - offset)));
    const page = await fetchPage(p.toString());
    out.push(...page.items);
    if (page.items.length < SMART_PAGE || offset + page.items.length >= page.total) break;
  }
  return out.filter((v) => v.status === 'ready' && !v.locked);
}

export async function playSearch(s: SavedSearch, shuffle = false): Promise<string | null> {
  const videos = await smartVideos(s.query);
  if (!videos.length) return null;
  putVideos(videos);
  const q = startQueue(
    videos.map((v) => v.id),
    { shuffle },
  );
  useQueue.getState().replace(q, s.name);
  return q.ids[0] ?? null;
}

import { get, post } from '@/lib/api';
import type { Job, SavedSearch, SubtitleMatch, VideoPage } from '@/lib/types';
import { putVideos } from '@/lib/serverCache';
import { savedQuery, type Filters } from './filters';

export interface IdPage {
  ids: string[];
  total: number;
  reasons?: Record<string, string>;
  // Items found only through their subtitles: the line and its time, by id.
  matches?: Record<string, SubtitleMatch>;
}

// One page of the library: the records go under their own keys, the list keeps their ids.
export async function fetchPage(qs: string, offset: number, limit: number, signal?: AbortSignal): Promise<IdPage> {
  const p = new URLSearchParams(qs);
  p.set('offset', String(offset));
  p.set('limit', String(limit));
  const page = await get<VideoPage>(`/api/videos?${p}`, signal);
  // A match belongs to this search, not to the video's record.
  const matches: Record<string, SubtitleMatch> = {};
  putVideos(
    page.items.map(({ subtitle_match: m, ...v }) => {
      if (m && typeof m.text === 'string' && Number.isFinite(m.at)) matches[v.id] = m;
      return v;
    }),
  );
  const found = Object.keys(matches).length ? { matches } : {};
  return { ids: page.items.map((v) => v.id), total: page.total, reasons: page.reasons, ...found };
}

export type BulkAction =
  | 'favorite'
  | 'unfavorite'
  | 'watch_later'
  | 'not_watch_later'
  | 'add_tags'
  | 'remove_tags'
  | 'set_category'
  | 'delete'
  | 'restore'
  | 'purge'
  | 'clean_titles'
  | 'reprocess';

export function bulk(ids: string[], action: BulkAction, value: unknown = null) {
  return post<{ ok: boolean; affected: number; job?: Job | null }>('/api/videos/bulk', { ids, action, value });
}

export function saveSearch(name: string, f: Filters) {
  return post<SavedSearch>('/api/searches', { name, query: savedQuery(f) });
}

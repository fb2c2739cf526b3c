import { get, post } from '@/lib/api';
import type { Job, VideoPage } from '@/lib/types';
import { putVideos } from '@/lib/serverCache';

// The trash is the library query with trash on, newest deletion first, 100 at a time.
export const TRASH_PAGE = 100;
export const trashKey = ['videos', 'trash'] as const;

export interface IdPage {
  ids: string[];
  total: number;
}

export async function fetchTrash(offset: number, signal?: AbortSignal): Promise<IdPage> {
  const p = new URLSearchParams({ trash: '1', kind: 'all', sort: 'updated', order: 'desc', offset: String(offset), limit: String(TRASH_PAGE) });
  const page = await get<VideoPage>(`/api/videos?${p}`, signal);
  putVideos(page.items);
  return { ids: page.items.map((v) => v.id), total: page.total };
}

type BulkAnswer = { ok: boolean; affected: number; job?: Job | null };
export const restoreVideos = (ids: string[]) => post<BulkAnswer>('/api/videos/bulk', { ids, action: 'restore', value: null });
export const trashVideos = (ids: string[]) => post<BulkAnswer>('/api/videos/bulk', { ids, action: 'delete', value: null });
export const purgeVideos = (ids: string[]) => post<BulkAnswer>('/api/videos/bulk', { ids, action: 'purge', value: null });
export const emptyTrash = () => post<BulkAnswer>('/api/maintenance/empty-trash');

// The word a person types to empty the trash; case and surrounding spaces do not matter.
export const CONFIRM_WORD = 'trash';
export const confirmsEmpty = (typed: string) => typed.trim().toLowerCase() === CONFIRM_WORD;

export function retentionText(days: unknown): string {
  const n = typeof days === 'number' ? days : Number(days);
  if (!Number.isFinite(n)) return '';
  if (n <= 0) return 'Videos stay in the trash until you delete them.';
  return `Videos are deleted for good after ${n === 1 ? '1 day' : `${n} days`} in the trash.`;
}

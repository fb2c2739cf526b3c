import { del, get, patch, post, put } from '@/lib/api';
import type { Job, Settings } from '@/lib/types';
import { putJobs } from '@/lib/serverCache';

// A job row as the server sends it.
export interface JobRecord extends Job {
  video_title: string | null;
  priority: number;
  progress: number;
  message: string;
  error: string | null;
  params: Record<string, unknown>;
  attempts: number;
  created_at: number;
  started_at: number | null;
  finished_at: number | null;
  run_after: number | null;
  order: number;
}

export type Status = 'queued' | 'running' | 'paused' | 'done' | 'failed' | 'canceled';
export type Counts = Record<Status, number>;

export interface Tab {
  id: string;
  label: string;
  statuses: Status[];
}

export const TABS: Tab[] = [
  { id: 'active', label: 'Active', statuses: ['queued', 'running', 'paused'] },
  { id: 'failed', label: 'Failed', statuses: ['failed'] },
  { id: 'done', label: 'Done', statuses: ['done'] },
  { id: 'canceled', label: 'Canceled', statuses: ['canceled'] },
  { id: 'all', label: 'All', statuses: [] },
];

export const FINISHED: Status[] = ['done', 'failed', 'canceled'];

export const jobKeys = {
  all: ['jobs'] as const,
  list: (tab: string) => ['jobs', 'list', tab] as const,
  running: ['jobs', 'running'] as const,
};

export interface JobList {
  ids: number[];
  counts: Counts;
}

export const LIST_LIMIT = 300;

// One tab of the queue: the records go under their own keys (which the event stream keeps
// current), the list keeps their ids in queue order.
export async function fetchJobs(statuses: Status[], signal?: AbortSignal): Promise<JobList> {
  const p = new URLSearchParams({ limit: String(LIST_LIMIT) });
  if (statuses.length) p.set('status', statuses.join(','));
  const r = await get<{ items: JobRecord[]; counts: Counts }>(`/api/jobs?${p}`, signal);
  putJobs(r.items);
  return { ids: r.items.map((j) => j.id), counts: r.counts };
}

const path = (id: number, action = '') => `/api/jobs/${id}${action ? `/${action}` : ''}`;

export const cancelJob = (id: number) => post<JobRecord>(path(id, 'cancel'));
export const retryJob = (id: number) => post<JobRecord>(path(id, 'retry'));
export const pauseJob = (id: number) => post<JobRecord>(path(id, 'pause'));
export const resumeJob = (id: number) => post<JobRecord>(path(id, 'resume'));
export const postponeJob = (id: number, until: number) => post<JobRecord>(path(id, 'postpone'), { until });
export const setPriority = (id: number, priority: number) => patch<JobRecord>(path(id), { priority });
export const deleteJob = (id: number) => del<void>(path(id));
export const reorderJobs = (ids: number[]) => put<void>('/api/jobs/order', { ids });
export const clearJobs = (statuses: Status[]) => post<{ ok: boolean; affected: number }>('/api/jobs/clear', { statuses });
export const setQueuePaused = (paused: boolean) => patch<Settings>('/api/settings', { queue_paused: paused });

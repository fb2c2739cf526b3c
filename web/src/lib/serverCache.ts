import { notifyManager, skipToken, useQuery } from '@tanstack/react-query';
import { useSyncExternalStore } from 'react';
import { get } from './api';
import { queryClient } from './queryClient';
import { queryKeys } from './queryKeys';
import type { Bootstrap, Job, Settings, VideoFull, VideoLite } from './types';

// Server data lives in the query cache. Lists hold ids; the records, the details and the
// bootstrap are written here by whatever fetched them and by the event stream.

const written = { queryFn: skipToken, enabled: false } as const;

// --- video records ---------------------------------------------------------------------------

export const getVideo = (id: string) => queryClient.getQueryData<VideoLite>(queryKeys.video(id));

export function putVideos(items: VideoLite[]): void {
  notifyManager.batch(() => {
    for (const v of items) queryClient.setQueryData(queryKeys.video(v.id), v);
  });
}

export function putVideo(v: VideoLite): void {
  putVideos([v]);
}

// Forgets a video: whoever shows it sees it gone.
export function forgetVideo(id: string): void {
  void queryClient.resetQueries({ queryKey: queryKeys.video(id), exact: true });
}

export function useVideo(id: string): VideoLite | undefined {
  return useQuery<VideoLite>({ queryKey: queryKeys.video(id), ...written }).data;
}

// --- video details ---------------------------------------------------------------------------

export const fetchVideoDetail = (id: string, signal?: AbortSignal) => get<VideoFull>(`/api/videos/${encodeURIComponent(id)}`, signal);

export function putVideoDetail(full: VideoFull): void {
  queryClient.setQueryData(queryKeys.videoDetail(full.id), full);
}

// A pushed record: its fields show in the detail at once, and the rest of the detail (and
// the clip list of the video it was cut from) is fetched again where it is shown.
function followRecord(v: VideoLite): void {
  queryClient.setQueryData<VideoFull>(queryKeys.videoDetail(v.id), (d) => (d ? { ...d, ...v } : d));
  void queryClient.invalidateQueries({ queryKey: queryKeys.videoDetail(v.id), exact: true });
  if (v.parent_id) void queryClient.invalidateQueries({ queryKey: queryKeys.videoDetail(v.parent_id), exact: true });
}

// --- job records -----------------------------------------------------------------------------

export const getJob = (id: number) => queryClient.getQueryData<Job>(queryKeys.job(id));

export function putJobs(items: Job[]): void {
  notifyManager.batch(() => {
    for (const j of items) queryClient.setQueryData(queryKeys.job(j.id), j);
  });
}

export function putJob(j: Job): void {
  putJobs([j]);
}

export function useJob(id: number | null): Job | undefined {
  return useQuery<Job>({ queryKey: queryKeys.job(id ?? -1), ...written }).data;
}

// --- every record of a kind, for screens that look across them -------------------------------

function recordsOf<K extends string | number, T>(prefix: 'video' | 'job') {
  let version = 0;
  let builtAt = -1;
  let map: Record<K, T> = {} as Record<K, T>;
  const listeners = new Set<() => void>();
  let told = false;
  queryClient.getQueryCache().subscribe((e) => {
    if (e.query.queryKey[0] !== prefix) return;
    if (e.type !== 'removed' && !(e.type === 'updated' && (e.action.type === 'success' || e.action.type === 'setState'))) return;
    version++;
    // A page of records is one change to the screens, not one per record.
    if (told) return;
    told = true;
    queueMicrotask(() => {
      told = false;
      listeners.forEach((l) => l());
    });
  });
  const subscribe = (l: () => void) => {
    listeners.add(l);
    return () => {
      listeners.delete(l);
    };
  };
  const snapshot = () => {
    if (builtAt !== version) {
      const next = {} as Record<K, T>;
      for (const q of queryClient.getQueryCache().findAll({ queryKey: [prefix] })) {
        const data = q.state.data as T | undefined;
        if (data !== undefined) next[q.queryKey[1] as K] = data;
      }
      map = next;
      builtAt = version;
    }
    return map;
  };
  return () => useSyncExternalStore(subscribe, snapshot);
}

// Every video record the client holds, by id.
export const useVideoRecords = recordsOf<string, VideoLite>('video');
// Every job record the client holds, by id.
export const useJobRecords = recordsOf<number, Job>('job');

// --- the bootstrap ---------------------------------------------------------------------------

export const getBoot = () => queryClient.getQueryData<Bootstrap>(queryKeys.bootstrap);

export function setBoot(boot: Bootstrap): void {
  queryClient.setQueryData(queryKeys.bootstrap, boot);
}

export function setSettings(settings: Settings): void {
  queryClient.setQueryData<Bootstrap>(queryKeys.bootstrap, (b) => (b ? { ...b, settings } : b));
}

// Part of the bootstrap; undefined until it is loaded.
export function useBoot<T>(select: (b: Bootstrap) => T): T | undefined {
  return useQuery<Bootstrap, Error, T>({ queryKey: queryKeys.bootstrap, ...written, select }).data;
}

// Calls back whenever the bootstrap is written or forgotten.
export function onBoot(fn: () => void): () => void {
  return queryClient.getQueryCache().subscribe((e) => {
    if (e.query.queryKey[0] === 'bootstrap' && (e.type === 'removed' || (e.type === 'updated' && (e.action.type === 'success' || e.action.type === 'setState')))) fn();
  });
}

// What the event stream brings: records into the cache, details made to follow.
export const streamSinks = {
  putVideo(v: VideoLite) {
    putVideo(v);
    followRecord(v);
  },
  putJob,
  setSettings,
};

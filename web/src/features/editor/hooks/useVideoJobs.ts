import { useEffect } from 'react';
import { useShallow } from 'zustand/react/shallow';
import { useJobCache } from '@/lib/caches';
import type { Job } from '@/lib/types';

// The kinds of work that replace a video's file, which the editor waits for.
const FOLLOWED = new Set(['ingest', 'transcode', 'edit', 'revert', 'clip']);
const ACTIVE = new Set(['queued', 'running', 'paused']);

// The video's file-changing jobs that wait or run, live from the event stream. The video's
// own record brings the latest job of each kind, so a reload shows running work at once.
export function useVideoJobs(id: string, latest: Job[] | undefined): Job[] {
  useEffect(() => {
    if (latest?.length) {
      const cache = useJobCache.getState();
      // A job already pushed by the stream is at least as new as the record's copy.
      cache.putMany(latest.filter((j) => !cache.byId[j.id]));
    }
  }, [latest]);
  return useJobCache(
    useShallow((s) =>
      Object.values(s.byId)
        .filter((j) => j.video_id === id && FOLLOWED.has(j.kind) && ACTIVE.has(j.status))
        .sort((a, b) => a.id - b.id),
    ),
  );
}

export function useJob(id: number | null): Job | undefined {
  return useJobCache((s) => (id === null ? undefined : s.byId[id]));
}

import { useEffect, useMemo } from 'react';
import { getJob, putJobs, useJobRecords } from '@/lib/serverCache';
import type { Job } from '@/lib/types';

// The kinds of work that replace a video's file, which the editor waits for.
const FOLLOWED = new Set(['ingest', 'transcode', 'edit', 'revert', 'clip']);
const ACTIVE = new Set(['queued', 'running', 'paused']);

// The video's file-changing jobs that wait or run, live from the event stream. The video's
// own record brings the latest job of each kind, so a reload shows running work at once.
export function useVideoJobs(id: string, latest: Job[] | undefined): Job[] {
  useEffect(() => {
    // A job already pushed by the stream is at least as new as the record's copy.
    if (latest?.length) putJobs(latest.filter((j) => !getJob(j.id)));
  }, [latest]);
  const byId = useJobRecords();
  return useMemo(
    () =>
      Object.values(byId)
        .filter((j) => j.video_id === id && FOLLOWED.has(j.kind) && ACTIVE.has(j.status))
        .sort((a, b) => a.id - b.id),
    [byId, id],
  );
}

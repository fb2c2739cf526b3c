import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useEffect, useRef } from 'react';
import { subscribe } from '@/lib/eventStream';
import { getJob } from '@/lib/serverCache';
import { fetchJobs, type JobList, type Status } from '../api/jobs';
import { movesList } from '../lib/describe';

// One list of jobs, kept live: progress comes through the job records that the event stream
// writes; a job that changes status (or appears) reloads the list, since its place and the
// counts change; a new hand-made order reloads it too.
export function useJobList(key: readonly unknown[], statuses: Status[], enabled = true) {
  const qc = useQueryClient();
  const q = useQuery({
    queryKey: key,
    queryFn: ({ signal }) => fetchJobs(statuses, signal),
    staleTime: 0,
    enabled,
  });
  const known = useRef(new Map<number, string>());
  useEffect(() => {
    if (!q.data) return;
    known.current = new Map(q.data.ids.map((id) => [id, getJob(id)?.status ?? '']));
  }, [q.data]);

  useEffect(() => {
    if (!enabled) return;
    let timer: ReturnType<typeof setTimeout> | null = null;
    const reload = (ms: number) => {
      if (timer) return;
      timer = setTimeout(() => {
        timer = null;
        void qc.invalidateQueries({ queryKey: key });
      }, ms);
    };
    const off = subscribe((e) => {
      if (e.type === 'jobs_reordered') reload(0);
      if (e.type !== 'job' || !e.job) return;
      if (movesList(known.current.get(e.job.id), e.job.status, statuses)) {
        known.current.set(e.job.id, e.job.status);
        reload(250);
      }
    });
    return () => {
      off();
      if (timer) clearTimeout(timer);
    };
    // The key and statuses are fixed per list.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [qc, enabled, JSON.stringify(key)]);

  return q as typeof q & { data: JobList | undefined };
}

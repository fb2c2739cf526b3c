import { useQueryClient } from '@tanstack/react-query';
import { useCallback } from 'react';
import { toast } from '@/components/ui/toasts';
import {
  cancelJob,
  deleteJob,
  jobKeys,
  pauseJob,
  postponeJob,
  resumeJob,
  retryJob,
  setPriority,
  type JobList,
  type JobRecord,
} from '../api/jobs';
import { putJob } from '@/lib/serverCache';
import { whenText } from '../lib/describe';

// Copies text even where the asynchronous clipboard is missing (pages served over plain
// HTTP on the local network).
export async function copyText(text: string): Promise<void> {
  if (navigator.clipboard && window.isSecureContext) {
    await navigator.clipboard.writeText(text);
    return;
  }
  const ta = document.createElement('textarea');
  ta.value = text;
  ta.setAttribute('readonly', '');
  ta.className = 'sr-only';
  document.body.appendChild(ta);
  ta.select();
  const ok = document.execCommand('copy');
  ta.remove();
  if (!ok) throw new Error("Couldn't copy");
}

// The per-job actions: each sends its request, puts the answer into its job record and says
// what happened (or what went wrong).
export function useJobActions() {
  const qc = useQueryClient();
  const put = putJob;
  const run = useCallback(
    async (p: Promise<JobRecord | void>, done?: string) => {
      try {
        const j = await p;
        if (j) put(j);
        if (done) toast(done, { tone: 'success' });
      } catch (e) {
        toast((e as Error).message, { tone: 'error' });
      }
    },
    [put],
  );
  return {
    cancel: (j: JobRecord) => run(cancelJob(j.id), 'Job canceled'),
    retry: (j: JobRecord) => run(retryJob(j.id), 'Job queued again'),
    pause: (j: JobRecord) => run(pauseJob(j.id), 'Job paused'),
    resume: (j: JobRecord) => run(resumeJob(j.id), j.status === 'paused' ? 'Job resumed' : 'Delay removed'),
    postpone: (j: JobRecord, until: number) => run(postponeJob(j.id, until), `Postponed until ${whenText(until, Date.now())}`),
    // A new priority moves the job within the list, which its status alone does not tell.
    runNext: (j: JobRecord, topPriority: number) =>
      run(setPriority(j.id, Math.max(j.priority, topPriority + 1)), 'Runs next').then(() => qc.invalidateQueries({ queryKey: jobKeys.all })),
    remove: async (j: JobRecord) => {
      try {
        await deleteJob(j.id);
        qc.setQueriesData<JobList>({ queryKey: jobKeys.all }, (d) => (d?.ids ? { ...d, ids: d.ids.filter((x) => x !== j.id) } : d));
        void qc.invalidateQueries({ queryKey: jobKeys.all });
      } catch (e) {
        toast((e as Error).message, { tone: 'error' });
      }
    },
    copyError: (j: JobRecord) =>
      copyText(j.error ?? '').then(
        () => toast('Error copied'),
        (e: Error) => toast(e.message, { tone: 'error' }),
      ),
  };
}

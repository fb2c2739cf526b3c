import type { Job } from '@/lib/types';

const JOB_WORDS: Record<string, string> = {
  ingest: 'Processing',
  transcode: 'Converting',
  edit: 'Applying the edit',
  revert: 'Restoring the original',
  clip: 'Rendering the clip',
};

// The work waiting or running on this video, with its progress.
export function Following({ jobs }: { jobs: Job[] }) {
  if (!jobs.length) return null;
  return (
    <ul className="editor-jobs" aria-label="Work on this video">
      {jobs.map((j) => {
        const pct = Math.round(((j.progress as number | undefined) ?? 0) * 100);
        const msg = typeof j.message === 'string' ? j.message : '';
        return (
          <li key={j.id} className="editor-job">
            <span className="editor-job-name">
              {JOB_WORDS[j.kind] ?? j.kind}
              {j.status === 'queued' ? ' (waiting)' : j.status === 'paused' ? ' (paused)' : ''}
            </span>
            {j.status === 'running' && <progress className="progress" max={1} value={(j.progress as number) ?? 0} aria-label={JOB_WORDS[j.kind] ?? j.kind} />}
            <span className="tabular editor-job-pct">{j.status === 'running' ? `${pct}%` : ''}</span>
            {msg && <span className="editor-job-msg">{msg}</span>}
          </li>
        );
      })}
    </ul>
  );
}

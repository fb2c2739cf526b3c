import { Activity } from 'lucide-react';
import { lazy, Suspense } from 'react';
import { Popover } from '@/components/ui/Popover';
import '../indicator.css';
import { useBoot } from '@/lib/serverCache';

const JobsPanel = lazy(() => import('./JobsPanel'));

// The top bar's window on running work: a count while anything runs or waits, and on click
// a small panel with what runs now.
export function JobsIndicator() {
  const running = useBoot((b) => b.jobs.running) ?? 0;
  const queued = useBoot((b) => b.jobs.queued) ?? 0;
  const processing = useBoot((b) => b.counts.processing) ?? 0;
  const busy = running + queued;
  const text = processing ? `${processing} processing` : `${busy} ${busy === 1 ? 'job' : 'jobs'}`;
  return (
    <Popover
      label={busy ? `Running jobs: ${text}` : 'Running jobs'}
      className={`activity-btn${busy ? ' is-busy' : ''}`}
      button={
        <>
          {busy ? <span className="activity-dot" aria-hidden /> : <Activity size={18} aria-hidden />}
          {busy > 0 && (
            <span className="hide-sm tabular">{text}</span>
          )}
        </>
      }
    >
      {(close) => (
        <Suspense fallback={<div className="jobs-mini" aria-busy="true" />}>
          <JobsPanel onClose={close} />
        </Suspense>
      )}
    </Popover>
  );
}

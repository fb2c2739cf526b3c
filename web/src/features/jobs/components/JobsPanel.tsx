import { Link } from 'react-router-dom';
import { plural } from '@/lib/format';
import { useBoot, useJob } from '@/lib/serverCache';
import { jobKeys, type JobRecord } from '../api/jobs';
import { useJobList } from '../hooks/useJobList';
import { jobSubject, kindLabel } from '../lib/describe';
import '../jobs.css';

function Running({ id }: { id: number }) {
  const j = useJob(id) as JobRecord | undefined;
  if (!j || j.status !== 'running') return null;
  const subject = jobSubject(j);
  return (
    <li className="mini-row">
      <div className="mini-head">
        <span className="job-kind">{kindLabel(j.kind)}</span>
        <span className="mini-subject" title={subject}>
          {subject}
        </span>
        <span className="tabular mini-pct">{Math.round((j.progress ?? 0) * 100)}%</span>
      </div>
      <progress className="progress" max={1} value={j.progress ?? 0} aria-label={`${kindLabel(j.kind)} of ${subject}`} />
      {j.message && <p className="job-message">{j.message}</p>}
    </li>
  );
}

// What runs now, live, with the way to the whole queue.
export default function JobsPanel({ onClose }: { onClose: () => void }) {
  const { data, isPending } = useJobList(jobKeys.running, ['running']);
  const queued = useBoot((b) => b.jobs.queued) ?? 0;
  const paused = useBoot((b) => b.settings.queue_paused) === true;
  const ids = data?.ids ?? [];
  return (
    <div className="jobs-mini">
      <h2 className="mini-title">Running now</h2>
      {isPending ? (
        <p className="mini-note">Loading…</p>
      ) : ids.length ? (
        <ul className="mini-list">
          {ids.map((id) => (
            <Running key={id} id={id} />
          ))}
        </ul>
      ) : (
        <p className="mini-note">Nothing is running.</p>
      )}
      <p className="mini-note">
        {paused ? 'The queue is paused. ' : ''}
        {queued ? `${plural(queued, 'job')} waiting.` : 'Nothing is waiting.'}
      </p>
      <Link to="/jobs" className="btn btn-ghost btn-sm" onClick={onClose}>
        Open the job queue
      </Link>
    </div>
  );
}

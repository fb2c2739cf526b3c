import { CalendarClock, Copy, ExternalLink, GripVertical, Pause, Play, RotateCcw, SkipForward, Trash2, X } from 'lucide-react';
import { memo, type ReactNode } from 'react';
import { Link } from 'react-router-dom';
import { Popover } from '@/components/ui/Popover';
import { useJob } from '@/lib/serverCache';
import type { JobRecord } from '../api/jobs';
import { isFinished, isWaiting, jobSubject, kindLabel, postponePresets, statusLabel, whenText } from '../lib/describe';

export interface RowActions {
  pause(j: JobRecord): void;
  resume(j: JobRecord): void;
  runNext(j: JobRecord): void;
  postpone(j: JobRecord, until: number): void;
  pickTime(j: JobRecord): void;
  cancel(j: JobRecord): void;
  retry(j: JobRecord): void;
  copyError(j: JobRecord): void;
  remove(j: JobRecord): void;
}

function Act({ label, onClick, children, tone = 'ghost' }: { label: string; onClick: () => void; children: ReactNode; tone?: 'ghost' | 'danger' }) {
  return (
    <button type="button" className={`btn btn-${tone} btn-sm`} onClick={onClick}>
      {children}
      <span>{label}</span>
    </button>
  );
}

function PostponeMenu({ j, a }: { j: JobRecord; a: RowActions }) {
  return (
    <Popover label="Postpone" className="btn btn-ghost btn-sm" button={<><CalendarClock size={16} aria-hidden /> <span>Postpone</span></>}>
      {(close) => (
        <div className="menu" role="menu">
          {postponePresets(new Date()).map((p) => (
            <button key={p.label} type="button" role="menuitem" className="menu-item" onClick={() => { close(); a.postpone(j, p.until); }}>
              {p.label}
            </button>
          ))}
          <div className="menu-sep" />
          <button type="button" role="menuitem" className="menu-item" onClick={() => { close(); a.pickTime(j); }}>
            Pick a time…
          </button>
        </div>
      )}
    </Popover>
  );
}

export const JobRow = memo(function JobRow({
  id,
  now,
  explain,
  actions: a,
  handle,
  dragging,
}: {
  id: number;
  now: number;
  explain?: string;
  actions: RowActions;
  handle?: Record<string, unknown>;
  dragging?: boolean;
}) {
  const j = useJob(id) as JobRecord | undefined;
  if (!j) return null;
  const subject = jobSubject(j);
  const waiting = isWaiting(j.status);
  const postponed = j.status === 'queued' && !!j.run_after && j.run_after > now;
  const pct = Math.round((j.progress ?? 0) * 100);
  return (
    <li className={`job-row job-${j.status}${dragging ? ' is-dragging' : ''}`} data-reorder-id={waiting ? id : undefined} data-job={id}>
      {handle ? (
        <button type="button" className="icon-btn icon-btn-sm job-handle" aria-label={`Move ${kindLabel(j.kind)} of ${subject}`} aria-roledescription="drag handle" {...handle}>
          <GripVertical size={16} aria-hidden />
        </button>
      ) : (
        <span className="job-handle-space" aria-hidden />
      )}
      <div className="job-main">
        <div className="job-head">
          <span className="job-kind">{kindLabel(j.kind)}</span>
          {j.video_id && j.video_title !== null ? (
            <Link to={`/watch/${j.video_id}`} className="job-subject link" title={subject}>
              {subject}
            </Link>
          ) : (
            <span className="job-subject" title={subject}>
              {subject}
            </span>
          )}
          <span className={`job-status status-${postponed ? 'postponed' : j.status}`}>{statusLabel(j, now)}</span>
        </div>
        {j.status === 'running' && (
          <div className="job-progress">
            <progress className="progress" max={1} value={j.progress ?? 0} aria-label={`${kindLabel(j.kind)} of ${subject}`} />
            <span className="tabular job-pct">{pct}%</span>
          </div>
        )}
        {j.message && j.status !== 'done' && <p className="job-message">{j.message}</p>}
        {waiting && explain && <p className="job-explain">{explain}</p>}
        {j.status === 'failed' && j.error && <pre className="job-error">{j.error}</pre>}
        {isFinished(j.status) && j.finished_at && (
          <p className="job-time">
            {statusLabel(j, now)} {whenText(j.finished_at, now)}
            {j.attempts > 1 ? ` · ${j.attempts} attempts` : ''}
          </p>
        )}
      </div>
      <div className="job-actions">
        {j.status === 'running' && (
          <>
            <Act label="Pause" onClick={() => a.pause(j)}><Pause size={16} aria-hidden /></Act>
            <Act label="Cancel" onClick={() => a.cancel(j)}><X size={16} aria-hidden /></Act>
          </>
        )}
        {j.status === 'queued' && !postponed && (
          <>
            <Act label="Run next" onClick={() => a.runNext(j)}><SkipForward size={16} aria-hidden /></Act>
            <Act label="Pause" onClick={() => a.pause(j)}><Pause size={16} aria-hidden /></Act>
          </>
        )}
        {postponed && <Act label="Remove delay" onClick={() => a.resume(j)}><Play size={16} aria-hidden /></Act>}
        {j.status === 'paused' && <Act label="Resume" onClick={() => a.resume(j)}><Play size={16} aria-hidden /></Act>}
        {(waiting || j.status === 'running') && <PostponeMenu j={j} a={a} />}
        {waiting && <Act label="Cancel" onClick={() => a.cancel(j)}><X size={16} aria-hidden /></Act>}
        {isFinished(j.status) && (
          <>
            <Act label="Retry" onClick={() => a.retry(j)}><RotateCcw size={16} aria-hidden /></Act>
            {j.status === 'failed' && j.error && <Act label="Copy error" onClick={() => a.copyError(j)}><Copy size={16} aria-hidden /></Act>}
            <Act label="Remove from history" onClick={() => a.remove(j)}><Trash2 size={16} aria-hidden /></Act>
          </>
        )}
        {j.video_id && j.video_title !== null && (
          <Link to={`/watch/${j.video_id}`} className="icon-btn icon-btn-sm" aria-label={`Open ${subject}`}>
            <ExternalLink size={16} aria-hidden />
          </Link>
        )}
      </div>
    </li>
  );
});

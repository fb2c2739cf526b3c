import { useQueryClient } from '@tanstack/react-query';
import { ListChecks, Pause, Play, Trash2 } from 'lucide-react';
import { useCallback, useEffect, useMemo, useState, type FormEvent } from 'react';
import { useSearchParams } from 'react-router-dom';
import { Dialog } from '@/components/ui/Dialog';
import { toast } from '@/components/ui/toasts';
import { plural } from '@/lib/format';
import { appTitle } from '@/lib/title';
import { getJob, putJobs, setSettings, useBoot, useJobRecords } from '@/lib/serverCache';
import { clearJobs, FINISHED, jobKeys, reorderJobs, setQueuePaused, TABS, type Counts, type JobList, type JobRecord, type Status } from '../api/jobs';
import { useDragReorder } from '../hooks/useDragReorder';
import { useJobActions } from '../hooks/useJobActions';
import { useJobList } from '../hooks/useJobList';
import { explainWaiting, fromLocalInput, isWaiting, kindLabel, jobSubject, toLocalInput, withWaitingOrder, type Pool } from '../lib/describe';
import { JobRow, type RowActions } from './JobRow';
import '../jobs.css';

function tabCount(id: string, c: Counts | undefined): number | undefined {
  if (!c) return undefined;
  const t = TABS.find((x) => x.id === id)!;
  const statuses = t.statuses.length ? t.statuses : (Object.keys(c) as Status[]);
  return statuses.reduce((n, s) => n + (c[s] ?? 0), 0);
}

// Ticks once a minute so postponed jobs become due on screen without a reload.
function useMinute(): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const t = setInterval(() => setNow(Date.now()), 30_000);
    return () => clearInterval(t);
  }, []);
  return now;
}

function PickTimeDialog({ job, onClose, onPick }: { job: JobRecord | null; onClose: () => void; onPick: (until: number) => void }) {
  const [value, setValue] = useState('');
  const [error, setError] = useState('');
  useEffect(() => {
    if (job) {
      setValue(toLocalInput(Date.now() + 3_600_000));
      setError('');
    }
  }, [job]);
  const submit = (e: FormEvent) => {
    e.preventDefault();
    const until = fromLocalInput(value);
    if (until === null) return setError('Enter a date and a time.');
    if (until <= Date.now()) return setError('Pick a time in the future.');
    onPick(until);
  };
  return (
    <Dialog open={!!job} title="Postpone until" onClose={onClose}>
      <form className="stack" onSubmit={submit}>
        <label className="field">
          <span className="field-label">Date and time</span>
          <input className="input" type="datetime-local" value={value} onChange={(e) => setValue(e.target.value)} aria-describedby="pick-time-error" />
        </label>
        <p id="pick-time-error" className="form-error" role="alert">
          {error}
        </p>
        <div className="dialog-footer">
          <button type="button" className="btn btn-ghost" onClick={onClose}>
            Keep it
          </button>
          <button type="submit" className="btn btn-primary">
            Postpone
          </button>
        </div>
      </form>
    </Dialog>
  );
}

type Confirm = { kind: 'pause'; job: JobRecord } | { kind: 'postpone'; job: JobRecord; until: number } | { kind: 'clear' };

export default function Jobs() {
  const [params, setParams] = useSearchParams();
  const tabId = TABS.some((t) => t.id === params.get('tab')) ? params.get('tab')! : 'active';
  const tab = TABS.find((t) => t.id === tabId)!;
  const key = useMemo(() => jobKeys.list(tab.id), [tab.id]);
  const { data, error, isPending, refetch } = useJobList(key, tab.statuses);
  const qc = useQueryClient();
  const byId = useJobRecords() as Record<number, JobRecord>;
  const settings = useBoot((b) => b.settings);
  const queuePaused = settings?.queue_paused === true;
  const now = useMinute();
  const act = useJobActions();
  const [confirm, setConfirm] = useState<Confirm | null>(null);
  const [picking, setPicking] = useState<JobRecord | null>(null);

  useEffect(() => {
    document.title = appTitle('Jobs');
  }, []);

  const ids = useMemo(() => data?.ids ?? [], [data]);
  const jobs = useMemo(() => ids.map((id) => byId[id]).filter(Boolean), [ids, byId]);
  const waitingIds = useMemo(() => jobs.filter((j) => isWaiting(j.status)).map((j) => j.id), [jobs]);

  const commitOrder = useCallback(
    (next: number[]) => {
      // Shown at once as the server will have it: in the new order, with priority 0.
      qc.setQueryData<JobList>(key, (d) => (d ? { ...d, ids: withWaitingOrder(d.ids, next, (id) => getJob(id)?.status) } : d));
      putJobs(next.map((id) => ({ ...getJob(id)!, priority: 0 })));
      reorderJobs(next).catch((e: Error) => {
        toast(e.message, { tone: 'error' });
        void qc.invalidateQueries({ queryKey: key });
      });
    },
    [qc, key],
  );
  const { order: waitingOrder, dragging, container, handleProps } = useDragReorder(waitingIds, commitOrder);
  const shown = useMemo(() => {
    if (!dragging) return ids;
    return withWaitingOrder(ids, waitingOrder, (id) => byId[id]?.status);
  }, [ids, dragging, waitingOrder, byId]);

  const limits: Record<Pool, number> = {
    heavy: Number(settings?.heavy_workers ?? 2),
    light: Number(settings?.light_workers ?? 4),
    io: Number(settings?.io_workers ?? 1),
  };
  const view = { now, queuePaused, jobs, limits };
  const topPriority = Math.max(0, ...jobs.filter((j) => isWaiting(j.status)).map((j) => j.priority));

  const actions: RowActions = useMemo(
    () => ({
      pause: (j) => (j.status === 'running' ? setConfirm({ kind: 'pause', job: j }) : void act.pause(j)),
      resume: (j) => void act.resume(j),
      runNext: (j) => void act.runNext(j, topPriority),
      postpone: (j, until) => (j.status === 'running' ? setConfirm({ kind: 'postpone', job: j, until }) : void act.postpone(j, until)),
      pickTime: (j) => setPicking(j),
      cancel: (j) => void act.cancel(j),
      retry: (j) => void act.retry(j),
      copyError: (j) => void act.copyError(j),
      remove: (j) => void act.remove(j),
    }),
    // act's members are stable in what they do; topPriority changes what "run next" sends
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [topPriority],
  );

  const toggleQueue = async () => {
    try {
      setSettings(await setQueuePaused(!queuePaused));
      toast(queuePaused ? 'Queue resumed' : 'Queue paused: running jobs finish, nothing new starts');
    } catch (e) {
      toast((e as Error).message, { tone: 'error' });
    }
  };

  const clearable = tab.statuses.length ? tab.statuses.filter((s) => FINISHED.includes(s)) : FINISHED;
  const clearCount = data ? clearable.reduce((n, s) => n + (data.counts[s] ?? 0), 0) : 0;
  const clear = async () => {
    setConfirm(null);
    try {
      const r = await clearJobs(clearable);
      toast(`Removed ${plural(r.affected, 'job')} from the history`);
      void qc.invalidateQueries({ queryKey: jobKeys.all });
    } catch (e) {
      toast((e as Error).message, { tone: 'error' });
    }
  };

  const selectTab = (id: string) => setParams(id === 'active' ? {} : { tab: id }, { replace: true });

  return (
    <div className="jobs">
      <header className="screen-head">
        <h1 className="screen-title">Job queue</h1>
        {queuePaused && (
          <span className="jobs-paused" role="status">
            Queue paused
          </span>
        )}
        <span className="toolbar-spacer" />
        <button type="button" className={`btn btn-sm ${queuePaused ? 'btn-primary' : 'btn-ghost'}`} onClick={() => void toggleQueue()}>
          {queuePaused ? <Play size={16} aria-hidden /> : <Pause size={16} aria-hidden />}
          {queuePaused ? 'Resume queue' : 'Pause queue'}
        </button>
        {clearable.length > 0 && tab.id !== 'active' && (
          <button type="button" className="btn btn-ghost btn-sm" disabled={!clearCount} onClick={() => setConfirm({ kind: 'clear' })}>
            <Trash2 size={16} aria-hidden /> Clear
          </button>
        )}
      </header>
      <div className="tabs" role="tablist" aria-label="Jobs by status">
        {TABS.map((t) => {
          const n = tabCount(t.id, data?.counts);
          return (
            <button
              key={t.id}
              type="button"
              role="tab"
              id={`jobs-tab-${t.id}`}
              aria-selected={t.id === tab.id}
              aria-controls="jobs-panel"
              tabIndex={t.id === tab.id ? 0 : -1}
              className="tab"
              onClick={() => selectTab(t.id)}
              onKeyDown={(e) => {
                const i = TABS.indexOf(t);
                const next = e.key === 'ArrowRight' ? TABS[(i + 1) % TABS.length] : e.key === 'ArrowLeft' ? TABS[(i + TABS.length - 1) % TABS.length] : null;
                if (next) {
                  selectTab(next.id);
                  document.getElementById(`jobs-tab-${next.id}`)?.focus();
                }
              }}
            >
              {t.label}
              {n !== undefined && <span className="count-badge tabular">{n}</span>}
            </button>
          );
        })}
      </div>
      <div id="jobs-panel" role="tabpanel" aria-labelledby={`jobs-tab-${tab.id}`} className="jobs-panel">
        {error && !data ? (
          <div className="empty">
            <h2>Couldn't load the jobs</h2>
            <p>{(error as Error).message}</p>
            <button type="button" className="btn btn-ghost" onClick={() => void refetch()}>
              Try again
            </button>
          </div>
        ) : isPending ? (
          <ol className="job-list" aria-busy="true">
            {[0, 1, 2].map((i) => (
              <li key={i} className="job-row job-ghost" />
            ))}
          </ol>
        ) : !shown.length ? (
          <div className="empty">
            <ListChecks size={40} aria-hidden />
            <h2>{tab.id === 'active' ? 'Nothing to do' : `No ${tab.label.toLowerCase()} jobs`}</h2>
            <p>{tab.id === 'active' ? 'New uploads, imports and edits show up here while they run.' : 'Jobs show up here once they end this way.'}</p>
          </div>
        ) : (
          <ol className="job-list" ref={container} aria-label={`${tab.label} jobs`}>
            {shown.map((id) => {
              const j = byId[id];
              const waiting = j && isWaiting(j.status);
              return (
                <JobRow
                  key={id}
                  id={id}
                  now={now}
                  explain={waiting ? explainWaiting(j, view) : undefined}
                  actions={actions}
                  handle={waiting && waitingIds.length > 1 ? handleProps(id) : undefined}
                  dragging={dragging === id}
                />
              );
            })}
          </ol>
        )}
        {data && ids.length >= 300 && <p className="jobs-more">Showing the first 300 jobs.</p>}
      </div>
      <Dialog
        open={confirm?.kind === 'pause' || confirm?.kind === 'postpone'}
        title={confirm?.kind === 'postpone' ? 'Postpone a running job?' : 'Pause a running job?'}
        onClose={() => setConfirm(null)}
        footer={
          <>
            <button type="button" className="btn btn-ghost" onClick={() => setConfirm(null)}>
              Let it run
            </button>
            <button
              type="button"
              className="btn btn-primary"
              onClick={() => {
                const c = confirm;
                setConfirm(null);
                if (c?.kind === 'pause') void act.pause(c.job);
                if (c?.kind === 'postpone') void act.postpone(c.job, c.until);
              }}
            >
              {confirm?.kind === 'postpone' ? 'Postpone' : 'Pause'}
            </button>
          </>
        }
      >
        {confirm && confirm.kind !== 'clear' && (
          <p>
            “{kindLabel(confirm.job.kind)}” of {jobSubject(confirm.job)} is running. It stops now and starts over from the beginning
            when it runs again.
          </p>
        )}
      </Dialog>
      <Dialog
        open={confirm?.kind === 'clear'}
        title="Clear finished jobs?"
        onClose={() => setConfirm(null)}
        footer={
          <>
            <button type="button" className="btn btn-ghost" onClick={() => setConfirm(null)}>
              Keep them
            </button>
            <button type="button" className="btn btn-danger" onClick={() => void clear()}>
              Clear {plural(clearCount, 'job')}
            </button>
          </>
        }
      >
        <p>
          The {clearable.join(', ')} jobs of this list ({plural(clearCount, 'job')}) are removed from the history. Videos are not touched.
        </p>
      </Dialog>
      <PickTimeDialog
        job={picking}
        onClose={() => setPicking(null)}
        onPick={(until) => {
          const j = picking!;
          setPicking(null);
          actions.postpone(j, until);
        }}
      />
    </div>
  );
}

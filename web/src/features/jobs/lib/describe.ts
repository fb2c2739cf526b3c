import type { JobRecord, Status } from '../api/jobs';

// Words for jobs: kinds, pools, why a waiting job waits, and the postpone presets.

const KINDS: Record<string, string> = {
  ingest: 'Process',
  transcode: 'Convert',
  edit: 'Edit',
  clip: 'Render clip',
  revert: 'Revert',
  encrypt: 'Encrypt',
  decrypt: 'Decrypt',
  thumbs: 'Thumbnails',
  preview: 'Preview clip',
  sprite: 'Scrubbing strip',
  intro: 'Find intro',
  chapter_thumbs: 'Chapter pictures',
  import: 'Import',
  purge: 'Delete for good',
  purge_originals: 'Drop originals',
  verify: 'Verify library',
};

export type Pool = 'heavy' | 'light' | 'io';

const POOLS: Record<string, Pool> = {
  ingest: 'heavy',
  transcode: 'heavy',
  edit: 'heavy',
  clip: 'heavy',
  revert: 'heavy',
  encrypt: 'heavy',
  decrypt: 'heavy',
  thumbs: 'light',
  preview: 'light',
  sprite: 'light',
  intro: 'light',
  chapter_thumbs: 'light',
  import: 'io',
  purge: 'io',
  purge_originals: 'io',
  verify: 'io',
};

const POOL_WORDS: Record<Pool, string> = { heavy: 'processing', light: 'media', io: 'file' };

export const kindLabel = (kind: string) => KINDS[kind] ?? kind;
export const poolOf = (kind: string): Pool => POOLS[kind] ?? 'io';

export const isWaiting = (s: string) => s === 'queued' || s === 'paused';
export const isFinished = (s: string) => s === 'done' || s === 'failed' || s === 'canceled';

export const STATUS_LABELS: Record<Status, string> = {
  queued: 'Waiting',
  running: 'Running',
  paused: 'Paused',
  done: 'Done',
  failed: 'Failed',
  canceled: 'Canceled',
};

export function statusLabel(j: Pick<JobRecord, 'status' | 'run_after'>, now: number): string {
  if (j.status === 'queued' && j.run_after && j.run_after > now) return 'Postponed';
  return STATUS_LABELS[j.status as Status] ?? j.status;
}

// What the job is about when it has no video: the folders of an import, the videos of a purge.
export function jobSubject(j: Pick<JobRecord, 'kind' | 'video_id' | 'video_title' | 'params'>): string {
  if (j.video_id) return j.video_title ? j.video_title : j.video_title === '' ? 'Encrypted video' : 'Removed video';
  const p = j.params ?? {};
  if (j.kind === 'import' && Array.isArray(p.paths)) {
    const paths = p.paths.filter((x): x is string => typeof x === 'string');
    if (paths.length === 1) return paths[0];
    if (paths.length > 1) return `${paths.length} folders and files`;
  }
  if (j.kind === 'purge') {
    if (p.trash === true) return 'Videos in the trash';
    if (Array.isArray(p.ids)) return p.ids.length === 1 ? '1 video' : `${p.ids.length} videos`;
  }
  return 'Library';
}

// "14:05" today, else "Mon 3 Mar, 14:05".
export function whenText(ms: number, now: number): string {
  const d = new Date(ms);
  const time = d.toLocaleTimeString(undefined, { hour: '2-digit', minute: '2-digit' });
  if (new Date(now).toDateString() === d.toDateString()) return time;
  return `${d.toLocaleDateString(undefined, { weekday: 'short', day: 'numeric', month: 'short' })}, ${time}`;
}

export interface QueueView {
  now: number;
  queuePaused: boolean;
  // Every job of the list, in queue order (running jobs first, then waiting ones).
  jobs: Pick<JobRecord, 'id' | 'kind' | 'status' | 'video_id' | 'run_after'>[];
  limits: Record<Pool, number>;
}

// Why a waiting job is not running yet, as the scheduler would see it.
export function explainWaiting(j: Pick<JobRecord, 'id' | 'kind' | 'status' | 'video_id' | 'run_after' | 'message'>, q: QueueView): string {
  if (j.status === 'paused') {
    return j.message.includes('starts over') ? 'Paused. It starts over when you resume it.' : 'Paused. Resume it to put it back in line.';
  }
  if (j.run_after && j.run_after > q.now) return `Postponed until ${whenText(j.run_after, q.now)}.`;
  if (q.queuePaused) return 'The whole queue is paused.';
  const pool = poolOf(j.kind);
  if (j.video_id) {
    const mine = q.jobs.filter((o) => o.id !== j.id && o.video_id === j.video_id);
    const blocker = mine.find(
      (o) => o.status === 'running' && (pool === 'heavy' || poolOf(o.kind) === 'heavy' || o.kind === j.kind),
    );
    if (blocker) return `Waits for “${kindLabel(blocker.kind)}” of this video to finish.`;
    if (pool !== 'heavy') {
      const heavy = mine.find((o) => isWaiting(o.status) && poolOf(o.kind) === 'heavy');
      if (heavy) return `Waits until “${kindLabel(heavy.kind)}” of this video has run.`;
    }
  }
  const busy = q.jobs.filter((o) => o.status === 'running' && poolOf(o.kind) === pool).length;
  const limit = q.limits[pool];
  if (busy >= limit) return `Waits for a free ${POOL_WORDS[pool]} worker (${busy} of ${limit} busy).`;
  const ahead = q.jobs.filter((o) => o.status === 'queued' && poolOf(o.kind) === pool && !(o.run_after && o.run_after > q.now));
  const pos = ahead.findIndex((o) => o.id === j.id);
  return pos <= 0 ? 'Next in line.' : `Waiting in line: ${pos} ahead of it.`;
}

export interface Preset {
  label: string;
  until: number;
}

// Times a job can be put off to: short delays, tonight (while it is still before 21:00) and
// tomorrow morning.
export function postponePresets(now: Date): Preset[] {
  const t = now.getTime();
  const out: Preset[] = [
    { label: 'In 15 minutes', until: t + 15 * 60_000 },
    { label: 'In 1 hour', until: t + 3_600_000 },
    { label: 'In 3 hours', until: t + 3 * 3_600_000 },
  ];
  if (now.getHours() < 21) {
    const tonight = new Date(now.getFullYear(), now.getMonth(), now.getDate(), 22, 0, 0, 0);
    out.push({ label: 'Tonight at 22:00', until: tonight.getTime() });
  }
  const morning = new Date(now.getFullYear(), now.getMonth(), now.getDate() + 1, 8, 0, 0, 0);
  out.push({ label: 'Tomorrow at 08:00', until: morning.getTime() });
  return out;
}

// The list with the item at from moved to to.
export function moved<T>(list: readonly T[], from: number, to: number): T[] {
  const out = [...list];
  if (from < 0 || from >= out.length) return out;
  const [x] = out.splice(from, 1);
  out.splice(Math.max(0, Math.min(to, out.length)), 0, x);
  return out;
}

// The tab's ids after the waiting jobs were put into a new order: running jobs stay first,
// the waiting ones follow in the new order, finished ones keep their place after them.
export function withWaitingOrder(ids: number[], waiting: number[], statusOf: (id: number) => string | undefined): number[] {
  const set = new Set(waiting);
  const running = ids.filter((id) => statusOf(id) === 'running' && !set.has(id));
  const rest = ids.filter((id) => statusOf(id) !== 'running' && !set.has(id));
  return [...running, ...waiting, ...rest];
}

// A local date-time value ("2026-03-01T14:05") for a datetime-local input, and back.
export function toLocalInput(ms: number): string {
  const d = new Date(ms);
  const p = (n: number) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())}T${p(d.getHours())}:${p(d.getMinutes())}`;
}
export function fromLocalInput(s: string): number | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})$/.exec(s);
  if (!m) return null;
  const d = new Date(+m[1], +m[2] - 1, +m[3], +m[4], +m[5], 0, 0);
  return Number.isNaN(d.getTime()) ? null : d.getTime();
}

// Whether a pushed job changes a list of these statuses beyond its own row: a job that
// enters or leaves the list, or changes status within it, moves and changes the counts.
export function movesList(known: string | undefined, status: string, statuses: readonly string[]): boolean {
  const fits = !statuses.length || statuses.includes(status);
  return known === undefined ? fits : known !== status;
}

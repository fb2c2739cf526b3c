import { describe, expect, it } from 'vitest';
import {
  explainWaiting,
  fromLocalInput,
  jobSubject,
  moved,
  movesList,
  postponePresets,
  toLocalInput,
  withWaitingOrder,
  type QueueView,
} from './describe';

const NOW = new Date(2026, 2, 1, 12, 0).getTime();
type J = QueueView['jobs'][number] & { message: string };
const job = (id: number, kind: string, status: string, video_id: string | null = null, extra: Partial<J> = {}): J => ({
  id,
  kind,
  status,
  video_id,
  run_after: null,
  message: '',
  ...extra,
});
const view = (jobs: J[], extra: Partial<QueueView> = {}): QueueView => ({
  now: NOW,
  queuePaused: false,
  jobs,
  limits: { heavy: 2, light: 4, io: 1 },
  ...extra,
});

describe('explainWaiting', () => {
  const later = NOW + 2 * 3_600_000;
  it.each([
    ['a paused job', job(1, 'thumbs', 'paused'), [], {}, 'Paused. Resume it to put it back in line.'],
    ['a paused running job', job(1, 'ingest', 'paused', 'a', { message: 'paused — starts over when it runs' }), [], {}, 'Paused. It starts over when you resume it.'],
    ['a postponed job', job(1, 'thumbs', 'queued', null, { run_after: later }), [], {}, `Postponed until ${new Date(later).toLocaleTimeString(undefined, { hour: '2-digit', minute: '2-digit' })}.`],
    ['the paused queue', job(1, 'thumbs', 'queued'), [], { queuePaused: true }, 'The whole queue is paused.'],
    ['heavy work on the same video', job(2, 'thumbs', 'queued', 'a'), [job(1, 'edit', 'running', 'a')], {}, 'Waits for “Edit” of this video to finish.'],
    ['the same light kind on the video', job(2, 'thumbs', 'queued', 'a'), [job(1, 'thumbs', 'running', 'a')], {}, 'Waits for “Thumbnails” of this video to finish.'],
    ['a different light kind runs beside it', job(2, 'preview', 'queued', 'a'), [job(1, 'thumbs', 'running', 'a')], {}, 'Next in line.'],
    ['heavy work still waiting', job(3, 'thumbs', 'queued', 'a'), [job(2, 'ingest', 'paused', 'a')], {}, 'Waits until “Process” of this video has run.'],
    ['a full pool', job(3, 'import', 'queued'), [job(1, 'verify', 'running')], {}, 'Waits for a free file worker (1 of 1 busy).'],
    ['others ahead in its pool', job(3, 'ingest', 'queued', 'c'), [job(1, 'ingest', 'queued', 'a'), job(2, 'ingest', 'queued', 'b')], {}, 'Waiting in line: 2 ahead of it.'],
    ['first in its pool', job(3, 'ingest', 'queued', 'c'), [job(1, 'thumbs', 'queued', 'a')], {}, 'Next in line.'],
  ])('%s', (_name, j, others, extra, want) => {
    const jobs = [...(others as J[]), j as J];
    expect(explainWaiting(j as J, view(jobs, extra as Partial<QueueView>))).toBe(want);
  });
});

describe('jobSubject', () => {
  it.each([
    [{ kind: 'thumbs', video_id: 'a', video_title: 'Beach', params: {} }, 'Beach'],
    [{ kind: 'thumbs', video_id: 'a', video_title: '', params: {} }, 'Encrypted video'],
    [{ kind: 'thumbs', video_id: 'a', video_title: null, params: {} }, 'Removed video'],
    [{ kind: 'import', video_id: null, video_title: null, params: { paths: ['/media/a'] } }, '/media/a'],
    [{ kind: 'import', video_id: null, video_title: null, params: { paths: ['/a', '/b'] } }, '2 folders and files'],
    [{ kind: 'purge', video_id: null, video_title: null, params: { trash: true } }, 'Videos in the trash'],
    [{ kind: 'purge', video_id: null, video_title: null, params: { ids: ['x', 'y', 'z'] } }, '3 videos'],
    [{ kind: 'verify', video_id: null, video_title: null, params: {} }, 'Library'],
  ])('%o', (j, want) => expect(jobSubject(j)).toBe(want));
});

describe('postponePresets', () => {
  it.each([
    ['morning', new Date(2026, 2, 1, 9, 30), ['In 15 minutes', 'In 1 hour', 'In 3 hours', 'Tonight at 22:00', 'Tomorrow at 08:00']],
    ['late evening', new Date(2026, 2, 1, 21, 30), ['In 15 minutes', 'In 1 hour', 'In 3 hours', 'Tomorrow at 08:00']],
  ])('%s', (_n, now, labels) => {
    const p = postponePresets(now);
    expect(p.map((x) => x.label)).toEqual(labels);
    for (const x of p) expect(x.until).toBeGreaterThan(now.getTime());
    expect(p.at(-1)!.until).toBe(new Date(2026, 2, 2, 8, 0).getTime());
  });
});

describe('moved and withWaitingOrder', () => {
  it.each([
    [[1, 2, 3, 4], 0, 2, [2, 3, 1, 4]],
    [[1, 2, 3, 4], 3, 0, [4, 1, 2, 3]],
    [[1, 2, 3], 1, 9, [1, 3, 2]],
    [[1, 2, 3], 5, 0, [1, 2, 3]],
  ])('moved(%o, %i, %i)', (list, from, to, want) => expect(moved(list, from, to)).toEqual(want));

  it('keeps running jobs first and finished ones last', () => {
    const status: Record<number, string> = { 1: 'running', 2: 'queued', 3: 'paused', 4: 'queued', 5: 'done' };
    expect(withWaitingOrder([1, 2, 3, 4, 5], [4, 2, 3], (id) => status[id])).toEqual([1, 4, 2, 3, 5]);
  });
});

describe('local date-time inputs', () => {
  it.each([
    ['2026-03-01T14:05', new Date(2026, 2, 1, 14, 5).getTime()],
    ['2026-12-31T00:00', new Date(2026, 11, 31, 0, 0).getTime()],
    ['yesterday', null],
    ['', null],
  ])('%s', (text, ms) => {
    expect(fromLocalInput(text)).toBe(ms);
    if (ms !== null) expect(toLocalInput(ms)).toBe(text);
  });
});

describe('movesList', () => {
  const active = ['queued', 'running', 'paused'];
  it.each<[string | undefined, string, string[], boolean]>([
    [undefined, 'queued', active, true],
    [undefined, 'done', active, false],
    [undefined, 'done', [], true],
    ['running', 'running', active, false],
    ['queued', 'running', active, true],
    ['running', 'done', active, true],
    ['failed', 'failed', ['failed'], false],
  ])('known %s, now %s in %o → %s', (known, status, statuses, want) => expect(movesList(known, status, statuses)).toBe(want));
});

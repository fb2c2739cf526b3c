import { describe, expect, it } from 'vitest';
import { nextDelay } from './backoff';
import { handleEvent, parseEvent, type EventSinks } from './events';
import { createRefresher, type Timers } from './refresher';
import type { ServerEvent, VideoLite } from './types';

function recorder() {
  const calls: Array<[string, unknown]> = [];
  const sinks: EventSinks = {
    putVideo: (v) => calls.push(['putVideo', v.id]),
    removeVideo: (id) => calls.push(['removeVideo', id]),
    putJob: (j) => calls.push(['putJob', j.id]),
    setSettings: (s) => calls.push(['setSettings', s]),
    refreshApp: (ms) => calls.push(['refreshApp', ms]),
    reloadLists: (ms) => calls.push(['reloadLists', ms]),
  };
  return { calls, sinks };
}

const video = { id: 'abcdef123', title: 't' } as VideoLite;

describe('event messages', () => {
  it.each<[string, ServerEvent, Array<[string, unknown]>]>([
    ['hello does nothing', { type: 'hello' }, []],
    ['video goes into the cache', { type: 'video', video }, [['putVideo', 'abcdef123']]],
    ['video_removed drops it and refreshes soon', { type: 'video_removed', id: 'x1y2z3' }, [['removeVideo', 'x1y2z3'], ['refreshApp', 1500]]],
    ['a running job is only stored', { type: 'job', job: { id: 4, kind: 'ingest', video_id: null, status: 'running' } }, [['putJob', 4]]],
    ['a finished job refreshes the app state', { type: 'job', job: { id: 5, kind: 'ingest', video_id: null, status: 'done' } }, [['putJob', 5], ['refreshApp', 1500]]],
    ['taxonomy refreshes within 0.25 s', { type: 'taxonomy' }, [['refreshApp', 250], ['reloadLists', 250]]],
    ['library refreshes within 0.25 s', { type: 'library', library: { vault: 'locked' } }, [['refreshApp', 250], ['reloadLists', 250]]],
    ['settings are replaced', { type: 'settings', settings: { skip_duplicates: false } }, [['setSettings', { skip_duplicates: false }]]],
    ['sharing is left to its screen', { type: 'sharing' }, []],
    ['jobs_reordered is left to its screen', { type: 'jobs_reordered', ids: [1] }, []],
  ])('%s', (_n, msg, want) => {
    const { calls, sinks } = recorder();
    handleEvent(msg, sinks);
    expect(calls).toEqual(want);
  });

  it.each([
    ['{"type":"taxonomy"}', { type: 'taxonomy' }],
    ['not json', null],
    ['{"no":"type"}', null],
    ['null', null],
  ])('parses %s', (text, want) => {
    expect(parseEvent(text)).toEqual(want);
  });
});

describe('reconnect back-off', () => {
  it('starts at 1 s and doubles up to 15 s', () => {
    const seen: number[] = [];
    let d: number | null = null;
    for (let i = 0; i < 7; i++) seen.push((d = nextDelay(d)));
    expect(seen).toEqual([1000, 2000, 4000, 8000, 15000, 15000, 15000]);
  });
});

// Timers driven by hand, so the test never waits.
function manualTimers() {
  let t = 0;
  let seq = 0;
  const pending = new Map<number, { at: number; fn: () => void }>();
  const timers: Timers = {
    now: () => t,
    setTimeout: (fn, ms) => {
      pending.set(++seq, { at: t + ms, fn });
      return seq;
    },
    clearTimeout: (h) => void pending.delete(h as number),
  };
  const advance = (ms: number) => {
    t += ms;
    for (const [h, p] of [...pending]) {
      if (p.at <= t) {
        pending.delete(h);
        p.fn();
      }
    }
  };
  return { timers, advance, pending };
}

describe('merged refreshes', () => {
  it('shares one request between concurrent callers', async () => {
    let runs = 0;
    let release!: () => void;
    const r = createRefresher(() => {
      runs++;
      return new Promise<void>((res) => (release = res));
    });
    const a = r.now();
    const b = r.now();
    expect(a).toBe(b);
    release();
    await a;
    expect(runs).toBe(1);
    void r.now();
    expect(runs).toBe(2);
  });

  it.each<[string, number[], number, number]>([
    ['one request fires once', [1500], 1500, 1],
    ['requests merge into one', [1500, 1500, 1500], 1500, 1],
    ['the earliest of many wins', [1500, 1500, 250], 250, 1],
    ['an earlier request brings the run forward', [1500, 250], 250, 1],
    ['a later request does not delay a pending one', [250, 1500], 250, 1],
  ])('%s', async (_n, delays, after, wantRuns) => {
    const { timers, advance, pending } = manualTimers();
    let runs = 0;
    const r = createRefresher(async () => void runs++, timers);
    delays.forEach((d) => r.within(d));
    advance(after - 1);
    expect(runs).toBe(0);
    advance(1);
    expect(runs).toBe(wantRuns);
    expect(pending.size).toBe(0);
  });
});

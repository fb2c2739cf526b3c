import { describe, expect, it } from 'vitest';
import { ACTIVE_KEY, AutoLock, autoLockView, warnWithinMs, type AutoLockView } from './autoLock';

const MIN = 60_000;

describe('what the idle time means', () => {
  it.each<[string, number, number, number, AutoLockView]>([
    ['fresh activity', 0, 0, 10 * MIN, { kind: 'idle' }],
    ['just before the warning', 9 * MIN - 1, 0, 10 * MIN, { kind: 'idle' }],
    ['a minute left of ten', 9 * MIN, 0, 10 * MIN, { kind: 'idle' }],
    ['59.5 s left of ten minutes', 9 * MIN + 500, 0, 10 * MIN, { kind: 'warn', remainingMs: 59_500, seconds: 60 }],
    ['one second left', 10 * MIN - 1000, 0, 10 * MIN, { kind: 'warn', remainingMs: 1000, seconds: 1 }],
    ['time is up', 10 * MIN, 0, 10 * MIN, { kind: 'lock' }],
    ['long past', 99 * MIN, 0, 10 * MIN, { kind: 'lock' }],
    // A one-minute timeout warns for its second half only.
    ['one-minute timeout at 29 s', 29_000, 0, MIN, { kind: 'idle' }],
    ['one-minute timeout at 31 s', 31_000, 0, MIN, { kind: 'warn', remainingMs: 29_000, seconds: 29 }],
    ['activity in the future (another tab, skewed clock)', 0, 5000, MIN, { kind: 'idle' }],
    ['no timeout', 99 * MIN, 0, 0, { kind: 'idle' }],
  ])('%s', (_name, now, last, timeout, want) => {
    expect(autoLockView(now, last, timeout)).toEqual(want);
  });

  it.each([
    [MIN, 30_000],
    [2 * MIN, MIN],
    [60 * MIN, MIN],
    [10_000, 5_000],
  ])('a timeout of %i ms warns within %i ms', (timeout, want) => {
    expect(warnWithinMs(timeout)).toBe(want);
  });
});

// A page driven by a hand-moved clock.
function rig(timeoutMs: number, opts: { busy?: boolean; idle?: number; stamp?: number } = {}) {
  let t = 1_000_000;
  const stamps = new Map<string, number>();
  if (opts.stamp !== undefined) stamps.set(ACTIVE_KEY, opts.stamp);
  const log = { keepalives: [] as number[], stampWrites: [] as number[], locks: 0, views: [] as AutoLockView[] };
  const state = { busy: !!opts.busy, idle: opts.idle };
  const a = new AutoLock(timeoutMs, {
    now: () => t,
    readStamp: (k) => stamps.get(k) ?? 0,
    writeStamp: (k, v) => {
      stamps.set(k, v);
      log.stampWrites.push(v - 1_000_000);
    },
    keepalive: () => log.keepalives.push(t - 1_000_000),
    machineIdleSeconds: state.idle === undefined ? undefined : async () => state.idle,
    busy: () => state.busy,
    lock: () => log.locks++,
    show: (v) => log.views.push(v),
  });
  return {
    a,
    log,
    state,
    stamps,
    at: (ms: number) => (t = 1_000_000 + ms),
  };
}

describe('the automatic lock', () => {
  it('writes the activity stamp at most every 5 s and keeps the login alive at most once a minute', () => {
    const r = rig(10 * MIN);
    for (let ms = 0; ms <= 130_000; ms += 1000) {
      r.at(ms);
      r.a.activity();
    }
    expect(r.log.stampWrites).toEqual(Array.from({ length: 27 }, (_, i) => i * 5000));
    expect(r.log.keepalives).toEqual([60_000, 120_000]);
    expect(r.log.locks).toBe(0);
  });

  it('counts down with "Still there?" and locks once at zero', async () => {
    const r = rig(MIN);
    r.at(29_000);
    await r.a.tick();
    expect(r.a.current()).toEqual({ kind: 'idle' });
    r.at(31_000);
    await r.a.tick();
    expect(r.a.current()).toMatchObject({ kind: 'warn', seconds: 29 });
    r.at(59_000);
    await r.a.tick();
    expect(r.a.current()).toMatchObject({ kind: 'warn', seconds: 1 });
    r.at(60_000);
    await r.a.tick();
    r.at(61_000);
    await r.a.tick();
    r.a.activity();
    expect(r.log.locks).toBe(1);
    expect(r.log.views.map((v) => v.kind)).toEqual(['warn', 'warn', 'lock']);
  });

  it('leaves the countdown on activity in this tab', async () => {
    const r = rig(MIN);
    r.at(45_000);
    await r.a.tick();
    expect(r.a.current().kind).toBe('warn');
    r.a.activity();
    expect(r.a.current()).toEqual({ kind: 'idle' });
    r.at(100_000);
    await r.a.tick();
    expect(r.a.current().kind).toBe('warn');
    expect(r.log.locks).toBe(0);
  });

  it('follows activity stamped by another tab', async () => {
    const r = rig(MIN);
    r.at(50_000);
    r.stamps.set(ACTIVE_KEY, 1_000_000 + 48_000);
    await r.a.tick();
    expect(r.a.current()).toEqual({ kind: 'idle' });
    r.at(107_000);
    await r.a.tick();
    expect(r.log.locks).toBe(0);
    r.at(108_000);
    await r.a.tick();
    expect(r.log.locks).toBe(1);
  });

  it('starts from the newest stamp of any tab', async () => {
    const r = rig(MIN, { stamp: 1_000_000 + 20_000 });
    r.at(79_000);
    await r.a.tick();
    expect(r.log.locks).toBe(0);
    r.at(80_000);
    await r.a.tick();
    expect(r.log.locks).toBe(1);
  });

  it('never locks while uploads run', async () => {
    const r = rig(MIN, { busy: true });
    for (let ms = 0; ms <= 5 * MIN; ms += 1000) {
      r.at(ms);
      await r.a.tick();
    }
    expect(r.log.locks).toBe(0);
    expect(r.log.keepalives.length).toBe(5);
    r.state.busy = false;
    r.at(6 * MIN);
    await r.a.tick();
    expect(r.log.locks).toBe(1);
  });

  it.each<[string, number, boolean]>([
    ['input on the machine 2 s ago', 2, false],
    ['no input since the page was last used', 45, true],
  ])('in the desktop app, %s', async (_name, idleSeconds, locks) => {
    const r = rig(MIN, { idle: idleSeconds });
    r.at(45_000);
    await r.a.tick();
    r.at(60_000);
    await r.a.tick();
    expect(r.log.locks).toBe(locks ? 1 : 0);
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { debounced } from './store';

describe('debounced save', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  // Pushes at the given times and answers the values saved with the time of each save.
  function run(pushes: Array<[number, string]>, until: number, ms = 400) {
    const saved: Array<[number, string]> = [];
    const d = debounced<string>((v) => saved.push([Date.now(), v]), ms);
    const t0 = Date.now();
    let now = 0;
    for (const [at, v] of pushes) {
      vi.advanceTimersByTime(at - now);
      now = at;
      d.push(v);
    }
    vi.advanceTimersByTime(until - now);
    return saved.map(([t, v]) => [t - t0, v]);
  }

  it.each([
    { name: 'one change saves after 400 ms', pushes: [[0, 'a']] as Array<[number, string]>, want: [[400, 'a']] },
    { name: 'changes in a burst save once, the last value', pushes: [[0, 'a'], [100, 'b'], [300, 'c']] as Array<[number, string]>, want: [[700, 'c']] },
    { name: 'changes further apart save each', pushes: [[0, 'a'], [500, 'b']] as Array<[number, string]>, want: [[400, 'a'], [900, 'b']] },
  ])('$name', ({ pushes, want }) => {
    expect(run(pushes, 2000)).toEqual(want);
  });

  it('flush saves at once, cancel drops', () => {
    const saved: string[] = [];
    const d = debounced<string>((v) => saved.push(v), 400);
    d.push('a');
    d.flush();
    expect(saved).toEqual(['a']);
    d.push('b');
    d.cancel();
    vi.advanceTimersByTime(1000);
    expect(saved).toEqual(['a']);
  });
});

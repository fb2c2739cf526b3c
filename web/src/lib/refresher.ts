// Merges refresh requests: at most one run in flight (concurrent callers share it) and one
// timer pending, which fires at the earliest time anyone asked for.

export interface Timers {
  now: () => number;
  setTimeout: (fn: () => void, ms: number) => unknown;
  clearTimeout: (h: unknown) => void;
}

const realTimers: Timers = {
  now: () => Date.now(),
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
};

export interface Refresher {
  now(): Promise<void>;
  within(ms: number): void;
  cancel(): void;
}

export function createRefresher(run: () => Promise<void>, timers: Timers = realTimers): Refresher {
  let inFlight: Promise<void> | null = null;
  let timer: unknown = null;
  let due = Infinity;

  const now = (): Promise<void> => {
    if (!inFlight) {
      inFlight = run().finally(() => {
        inFlight = null;
      });
    }
    return inFlight;
  };
  const cancel = () => {
    if (timer !== null) timers.clearTimeout(timer);
    timer = null;
    due = Infinity;
  };
  const within = (ms: number) => {
    const at = timers.now() + ms;
    if (timer !== null && due <= at) return;
    cancel();
    due = at;
    timer = timers.setTimeout(() => {
      timer = null;
      due = Infinity;
      void now().catch(() => {});
    }, ms);
  };
  return { now, within, cancel };
}

// Reconnect delays of the event stream: 1 s, doubling up to 15 s.
export const FIRST_DELAY = 1000;
export const MAX_DELAY = 15000;

export function nextDelay(previous: number | null): number {
  if (previous === null) return FIRST_DELAY;
  return Math.min(MAX_DELAY, previous * 2);
}

// The part of the video to keep.

export const MIN_LENGTH = 0.5;

const round1 = (s: number) => Math.round(s * 10) / 10;

// Start and end brought into the video, at least MIN_LENGTH apart, in tenths of a second.
// Which one gives way is the one not being changed.
export function clampTrim(start: number, end: number, duration: number, moving: 'start' | 'end'): [number, number] {
  const d = Math.max(duration, 0);
  if (d <= MIN_LENGTH) return [0, d];
  let s = Math.min(Math.max(start, 0), d);
  let e = Math.min(Math.max(end, 0), d);
  if (moving === 'start') s = Math.min(s, e - MIN_LENGTH);
  else e = Math.max(e, s + MIN_LENGTH);
  s = Math.max(0, s);
  e = Math.min(d, e);
  // Pressed against a boundary of the video, the other end gives way after all.
  if (e - s < MIN_LENGTH) {
    if (moving === 'start') e = s + MIN_LENGTH;
    else s = e - MIN_LENGTH;
  }
  return [round1(s), round1(e)];
}

export const isTrimmed = (start: number, end: number, duration: number) => start >= 0.01 || Math.abs(duration - end) > 0.01;

// "1:05.3" below an hour, "1:02:05.0" above.
export function clockTenths(seconds: number): string {
  const t = Math.max(0, Math.round(seconds * 10) / 10);
  const h = Math.floor(t / 3600);
  const m = Math.floor((t % 3600) / 60);
  const s = (t % 60).toFixed(1).padStart(4, '0');
  return h ? `${h}:${String(m).padStart(2, '0')}:${s}` : `${m}:${s}`;
}

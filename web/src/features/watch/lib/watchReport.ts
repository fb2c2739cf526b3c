// What the player tells the server about watching: the stretches actually played, the points
// the viewer jumped to, and whether this report starts a new play.

export interface WatchReport {
  position: number;
  played: Array<[number, number]>;
  seeks: number[];
  play: boolean;
}

// Played for this long (in one page view) counts as a play.
export const PLAY_AFTER = 5;
// Intervals shorter than this are noise (a frame step, a stutter).
const MIN_INTERVAL = 0.25;
// A report with nothing played or sought is only worth sending when the position moved this much.
const MIN_MOVE = 1;

export const round1 = (x: number) => Math.round(x * 10) / 10;

// A time step counts as playing when it is positive and no longer than the player could have
// advanced between two updates at this rate.
export function isPlayingStep(step: number, rate: number): boolean {
  return step > 0 && step <= 1.5 * Math.max(1, rate);
}

export class WatchTracker {
  private done: Array<[number, number]> = [];
  private open: [number, number] | null = null;
  private seeks: number[] = [];
  private last: number;
  private lastReported: number;
  private playedTotal = 0;
  private playSent = false;
  private playDue = false;

  constructor(start = 0) {
    this.last = start;
    this.lastReported = start;
  }

  // The player's clock moved to t. Answers true the one time the played total first reaches
  // PLAY_AFTER, when a first-play report is due.
  step(t: number, rate = 1): boolean {
    const d = t - this.last;
    if (d === 0) return false;
    if (isPlayingStep(d, rate)) {
      if (this.open) this.open[1] = t;
      else this.open = [this.last, t];
      this.playedTotal += d;
    } else {
      this.close();
      this.open = null;
    }
    this.last = t;
    if (!this.playSent && !this.playDue && this.playedTotal >= PLAY_AFTER) {
      this.playDue = true;
      return true;
    }
    return false;
  }

  // The viewer jumped to t (not the player itself: resume, intro skip and loops are not seeks).
  seek(t: number): void {
    this.close();
    this.open = null;
    this.seeks.push(round1(t));
    this.last = t;
  }

  // The player moved itself to t: the interval ends, nothing is recorded.
  jump(t: number): void {
    this.close();
    this.open = null;
    this.last = t;
  }

  // A video played again from the start counts as a new play.
  restart(t = 0): void {
    this.jump(t);
    this.playedTotal = 0;
    this.playSent = false;
    this.playDue = false;
  }

  get played(): number {
    return this.playedTotal;
  }

  private close() {
    if (this.open && this.open[1] - this.open[0] >= MIN_INTERVAL) this.done.push(this.open);
  }

  // Takes what was collected since the last report. Null when there is nothing worth sending.
  take(position: number): WatchReport | null {
    const played = this.done.slice();
    // The running interval goes out up to now and carries on from there.
    if (this.open && this.open[1] - this.open[0] >= MIN_INTERVAL) {
      played.push([this.open[0], this.open[1]]);
      this.open = [this.open[1], this.open[1]];
    }
    const play = this.playDue && !this.playSent;
    if (!played.length && !this.seeks.length && !play && Math.abs(position - this.lastReported) < MIN_MOVE) {
      return null;
    }
    const report: WatchReport = {
      position: round1(position),
      played: played.map(([a, b]) => [round1(a), round1(b)]),
      seeks: this.seeks.slice(),
      play,
    };
    this.done = [];
    this.seeks = [];
    this.lastReported = position;
    if (play) {
      this.playSent = true;
      this.playDue = false;
    }
    return report;
  }
}

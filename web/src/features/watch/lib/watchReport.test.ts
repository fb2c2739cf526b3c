import { describe, expect, it } from 'vitest';
import { WatchTracker, isPlayingStep, round1, type WatchReport } from './watchReport';

// Feeds the tracker a script of events and answers the reports taken along the way.
type Ev =
  | ['t', number, number?] // the clock at t (rate)
  | ['seek', number]
  | ['jump', number]
  | ['take', number];

function run(start: number, script: Ev[]): { reports: Array<WatchReport | null>; firsts: number[] } {
  const tr = new WatchTracker(start);
  const reports: Array<WatchReport | null> = [];
  const firsts: number[] = [];
  for (const ev of script) {
    if (ev[0] === 't') {
      if (tr.step(ev[1], ev[2] ?? 1)) firsts.push(ev[1]);
    } else if (ev[0] === 'seek') tr.seek(ev[1]);
    else if (ev[0] === 'jump') tr.jump(ev[1]);
    else reports.push(tr.take(ev[1]));
  }
  return { reports, firsts };
}

const ticks = (from: number, to: number, step: number, rate?: number): Ev[] => {
  const out: Ev[] = [];
  for (let t = from + step; t <= to + 1e-9; t += step) out.push(['t', Math.round(t * 1000) / 1000, rate]);
  return out;
};

describe('playing steps', () => {
  it.each([
    [0.25, 1, true],
    [1.5, 1, true],
    [1.51, 1, false],
    [0, 1, false],
    [-0.1, 1, false],
    [1.5, 0.5, true], // slower than normal still allows 1.5 s
    [2.9, 2, true],
    [3.01, 2, false],
  ])('step %s at rate %s playing=%s', (step, rate, want) => {
    expect(isPlayingStep(step, rate)).toBe(want);
  });
});

describe('rounding', () => {
  it.each([
    [1.04, 1],
    [1.05, 1.1],
    [12.349, 12.3],
    [0, 0],
  ])('%s → %s', (x, want) => expect(round1(x)).toBe(want));
});

describe('watch reports', () => {
  const cases: Array<{ name: string; start?: number; script: Ev[]; want: Array<WatchReport | null>; firsts?: number[] }> = [
    {
      name: 'steady play is one interval',
      script: [...ticks(0, 3, 0.25), ['take', 3]],
      want: [{ position: 3, played: [[0, 3]], seeks: [], play: false }],
    },
    {
      name: 'nothing played and no movement is skipped',
      start: 10,
      script: [['take', 10.5]],
      want: [null],
    },
    {
      name: 'a move of a second without play is sent',
      start: 10,
      script: [['take', 11]],
      want: [{ position: 11, played: [], seeks: [], play: false }],
    },
    {
      name: 'a long step closes the interval and starts no new one',
      script: [...ticks(0, 2, 0.5), ['t', 4], ...ticks(4, 5, 0.5), ['take', 5]],
      want: [{ position: 5, played: [[0, 2], [4, 5]], seeks: [], play: false }],
    },
    {
      name: 'a backward step closes the interval',
      script: [...ticks(0, 2, 0.5), ['t', 1], ...ticks(1, 1.5, 0.25), ['take', 1.5]],
      want: [{ position: 1.5, played: [[0, 2], [1, 1.5]], seeks: [], play: false }],
    },
    {
      name: 'intervals under a quarter second are dropped',
      script: [['t', 0.2], ['t', 5], ['take', 5]],
      want: [{ position: 5, played: [], seeks: [], play: false }],
    },
    {
      name: 'fast playback allows longer steps',
      script: [['t', 2.2, 2], ['t', 4.4, 2], ['take', 4.4]],
      want: [{ position: 4.4, played: [[0, 4.4]], seeks: [], play: false }],
    },
    {
      name: 'the same steps at normal speed count as jumps',
      script: [['t', 2.5, 1], ['t', 5, 1], ['take', 5]],
      want: [{ position: 5, played: [], seeks: [], play: false }],
    },
    {
      name: 'user seeks are recorded, rounded, and end the interval',
      script: [...ticks(0, 1, 0.5), ['seek', 30.04], ...ticks(30.04, 31.04, 0.5), ['take', 31.04]],
      want: [{ position: 31, played: [[0, 1], [30, 31]], seeks: [30], play: false }],
    },
    {
      name: "the player's own jumps are not seeks",
      script: [['jump', 42], ...ticks(42, 43, 0.5), ['take', 43]],
      want: [{ position: 43, played: [[42, 43]], seeks: [], play: false }],
    },
    {
      name: 'a seek alone is worth a report',
      start: 5,
      script: [['seek', 5.3], ['take', 5.3]],
      want: [{ position: 5.3, played: [], seeks: [5.3], play: false }],
    },
    {
      name: 'the running interval goes out and carries on from its end',
      script: [...ticks(0, 2, 0.5), ['take', 2], ...ticks(2, 3, 0.5), ['take', 3], ['take', 3]],
      want: [
        { position: 2, played: [[0, 2]], seeks: [], play: false },
        { position: 3, played: [[2, 3]], seeks: [], play: false },
        null,
      ],
    },
    {
      name: 'the first five seconds played make one play report',
      script: [...ticks(0, 6, 0.25), ['take', 6], ...ticks(6, 12, 0.25), ['take', 12]],
      firsts: [5],
      want: [
        { position: 6, played: [[0, 6]], seeks: [], play: true },
        { position: 12, played: [[6, 12]], seeks: [], play: false },
      ],
    },
    {
      name: 'played time adds up across seeks before the play counts',
      script: [...ticks(0, 3, 0.5), ['seek', 50], ...ticks(50, 52, 0.5), ['take', 52]],
      firsts: [52],
      want: [{ position: 52, played: [[0, 3], [50, 52]], seeks: [50], play: true }],
    },
    {
      name: 'positions and interval ends are rounded to a tenth',
      script: [['t', 0.33], ['t', 1.26], ['t', 2.07], ['take', 2.07]],
      want: [{ position: 2.1, played: [[0, 2.1]], seeks: [], play: false }],
    },
  ];
  it.each(cases)('$name', ({ start = 0, script, want, firsts = [] }) => {
    const got = run(start, script);
    expect(got.reports).toEqual(want);
    expect(got.firsts).toEqual(firsts);
  });

  it('a restart makes the next five seconds a new play', () => {
    const tr = new WatchTracker(0);
    for (const [, t] of ticks(0, 6, 0.5)) tr.step(t as number);
    expect(tr.take(6)?.play).toBe(true);
    tr.restart(0);
    let due = false;
    for (const [, t] of ticks(0, 5, 0.5)) due = tr.step(t as number) || due;
    expect(due).toBe(true);
    expect(tr.take(5)).toEqual({ position: 5, played: [[0, 5]], seeks: [], play: true });
  });
});

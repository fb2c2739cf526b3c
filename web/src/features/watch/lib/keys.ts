// The player's keyboard: which key does what. The same table drives the "?" help.

export type PlayerAction =
  | { kind: 'toggle' }
  | { kind: 'seek'; by: 'jump' | 'step'; dir: -1 | 1 }
  | { kind: 'volume'; dir: -1 | 1 }
  | { kind: 'mute' }
  | { kind: 'fullscreen' }
  | { kind: 'fill' }
  | { kind: 'pip' }
  | { kind: 'theater' }
  | { kind: 'lights' }
  | { kind: 'percent'; value: number }
  | { kind: 'frame'; dir: -1 | 1 }
  | { kind: 'speed'; dir: -1 | 1 }
  | { kind: 'loopStart' }
  | { kind: 'loopEnd' }
  | { kind: 'loopClear' }
  | { kind: 'repeat' }
  | { kind: 'skipIntro' }
  | { kind: 'next' }
  | { kind: 'previous' }
  | { kind: 'subtitles' }
  | { kind: 'escape' }
  | { kind: 'help' };

export interface KeyInput {
  key: string;
  shiftKey?: boolean;
  ctrlKey?: boolean;
  metaKey?: boolean;
  altKey?: boolean;
}

// The action for a key press, or null when the player leaves the key alone.
export function actionFor(e: KeyInput): PlayerAction | null {
  if (e.ctrlKey || e.metaKey || e.altKey) return null;
  const k = e.key;
  if (e.shiftKey && (k === 'N' || k === 'n')) return { kind: 'next' };
  if (e.shiftKey && (k === 'P' || k === 'p')) return { kind: 'previous' };
  if (/^[0-9]$/.test(k)) return { kind: 'percent', value: Number(k) * 10 };
  switch (k) {
    case ' ':
    case 'k':
    case 'K':
      return { kind: 'toggle' };
    case 'j':
    case 'J':
      return { kind: 'seek', by: 'jump', dir: -1 };
    case 'l':
    case 'L':
      return { kind: 'seek', by: 'jump', dir: 1 };
    case 'ArrowLeft':
      return { kind: 'seek', by: 'step', dir: -1 };
    case 'ArrowRight':
      return { kind: 'seek', by: 'step', dir: 1 };
    case 'ArrowUp':
      return { kind: 'volume', dir: 1 };
    case 'ArrowDown':
      return { kind: 'volume', dir: -1 };
    case 'm':
    case 'M':
      return { kind: 'mute' };
    case 'f':
    case 'F':
      return { kind: 'fullscreen' };
    case 'w':
    case 'W':
      return { kind: 'fill' };
    case 'p':
      return { kind: 'pip' };
    case 't':
    case 'T':
      return { kind: 'theater' };
    case 'b':
    case 'B':
      return { kind: 'lights' };
    case ',':
      return { kind: 'frame', dir: -1 };
    case '.':
      return { kind: 'frame', dir: 1 };
    case '<':
      return { kind: 'speed', dir: -1 };
    case '>':
      return { kind: 'speed', dir: 1 };
    case '[':
      return { kind: 'loopStart' };
    case ']':
      return { kind: 'loopEnd' };
    case '\\':
      return { kind: 'loopClear' };
    case 'r':
    case 'R':
      return { kind: 'repeat' };
    case 'i':
    case 'I':
      return { kind: 'skipIntro' };
    case 'c':
    case 'C':
      return { kind: 'subtitles' };
    case 'Escape':
      return { kind: 'escape' };
    case '?':
      return { kind: 'help' };
    default:
      return null;
  }
}

// Whether the key belongs to whatever has the focus rather than to the player.
export function belongsToTarget(key: string, tag: string, role: string | null, editable: boolean): boolean {
  const t = tag.toLowerCase();
  if (editable || t === 'input' || t === 'textarea' || t === 'select') return key !== 'Escape';
  // A focused button or link acts on Space and Enter itself.
  if ((t === 'button' || t === 'a' || role === 'button' || role === 'tab') && (key === ' ' || key === 'Enter')) return true;
  return false;
}

export const SPEEDS = [0.25, 0.5, 0.75, 1, 1.25, 1.5, 1.75, 2, 3] as const;

// The next speed on the ladder from the current one (which may be off the ladder).
export function nextSpeed(current: number, dir: -1 | 1): number {
  if (dir > 0) return SPEEDS.find((s) => s > current + 1e-9) ?? SPEEDS[SPEEDS.length - 1];
  return [...SPEEDS].reverse().find((s) => s < current - 1e-9) ?? SPEEDS[0];
}

export const KEY_HELP: Array<[string, string]> = [
  ['Space / K', 'Play / pause'],
  ['J / L', 'Back / forward by the jump step'],
  ['← / →', 'Back / forward by the seek step'],
  ['↑ / ↓', 'Volume'],
  ['M', 'Mute'],
  ['F', 'Full screen'],
  ['W', 'Fill the window'],
  ['P', 'Picture in picture'],
  ['T', 'Theater (full width)'],
  ['B', 'Lights off (dim the page)'],
  ['0 – 9', 'Jump to 0–90%'],
  [', / .', 'Previous / next frame (paused)'],
  ['< / >', 'Slower / faster'],
  ['[ / ]', 'Set loop start / end'],
  ['\\', 'Clear loop'],
  ['R', 'Repeat video'],
  ['I', 'Skip intro'],
  ['C', 'Subtitles on / off'],
  ['Shift N / P', 'Next / previous video'],
  ['Esc', 'Leave window fill / close menus'],
  ['?', 'This help'],
];

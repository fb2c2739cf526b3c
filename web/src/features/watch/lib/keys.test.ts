import { describe, expect, it } from 'vitest';
import { actionFor, belongsToTarget, nextSpeed, type KeyInput, type PlayerAction } from './keys';

describe('player keys', () => {
  const cases: Array<[KeyInput, PlayerAction | null]> = [
    [{ key: ' ' }, { kind: 'toggle' }],
    [{ key: 'k' }, { kind: 'toggle' }],
    [{ key: 'K', shiftKey: true }, { kind: 'toggle' }],
    [{ key: 'j' }, { kind: 'seek', by: 'jump', dir: -1 }],
    [{ key: 'l' }, { kind: 'seek', by: 'jump', dir: 1 }],
    [{ key: 'ArrowLeft' }, { kind: 'seek', by: 'step', dir: -1 }],
    [{ key: 'ArrowRight' }, { kind: 'seek', by: 'step', dir: 1 }],
    [{ key: 'ArrowUp' }, { kind: 'volume', dir: 1 }],
    [{ key: 'ArrowDown' }, { kind: 'volume', dir: -1 }],
    [{ key: 'm' }, { kind: 'mute' }],
    [{ key: 'f' }, { kind: 'fullscreen' }],
    [{ key: 'w' }, { kind: 'fill' }],
    [{ key: 'p' }, { kind: 'pip' }],
    [{ key: 'P', shiftKey: true }, { kind: 'previous' }],
    [{ key: 'N', shiftKey: true }, { kind: 'next' }],
    [{ key: 'n' }, null],
    [{ key: 't' }, { kind: 'theater' }],
    [{ key: 'b' }, { kind: 'lights' }],
    [{ key: '0' }, { kind: 'percent', value: 0 }],
    [{ key: '7' }, { kind: 'percent', value: 70 }],
    [{ key: ',' }, { kind: 'frame', dir: -1 }],
    [{ key: '.' }, { kind: 'frame', dir: 1 }],
    [{ key: '<', shiftKey: true }, { kind: 'speed', dir: -1 }],
    [{ key: '>', shiftKey: true }, { kind: 'speed', dir: 1 }],
    [{ key: '[' }, { kind: 'loopStart' }],
    [{ key: ']' }, { kind: 'loopEnd' }],
    [{ key: '\\' }, { kind: 'loopClear' }],
    [{ key: 'r' }, { kind: 'repeat' }],
    [{ key: 'i' }, { kind: 'skipIntro' }],
    [{ key: 'c' }, { kind: 'subtitles' }],
    [{ key: 'C', shiftKey: true }, { kind: 'subtitles' }],
    [{ key: 'Escape' }, { kind: 'escape' }],
    [{ key: '?', shiftKey: true }, { kind: 'help' }],
    [{ key: 'f', ctrlKey: true }, null],
    [{ key: 'l', metaKey: true }, null],
    [{ key: 'ArrowLeft', altKey: true }, null],
    [{ key: 'x' }, null],
  ];
  it.each(cases)('%j → %j', (input, want) => expect(actionFor(input)).toEqual(want));
});

describe('keys that belong to the focused element', () => {
  it.each([
    [' ', 'INPUT', null, false, true],
    ['k', 'TEXTAREA', null, false, true],
    ['Escape', 'INPUT', null, false, false],
    ['j', 'DIV', null, true, true],
    [' ', 'BUTTON', null, false, true],
    ['Enter', 'A', null, false, true],
    ['k', 'BUTTON', null, false, false],
    [' ', 'DIV', 'slider', false, false],
    [' ', 'DIV', 'tab', false, true],
    ['ArrowLeft', 'DIV', null, false, false],
  ])('%j on %s (role %s, editable %s) → %s', (key, tag, role, editable, want) =>
    expect(belongsToTarget(key, tag, role, editable)).toBe(want),
  );
});

describe('speed ladder', () => {
  it.each([
    [1, 1, 1.25],
    [1, -1, 0.75],
    [3, 1, 3],
    [0.25, -1, 0.25],
    [1.1, 1, 1.25],
    [1.1, -1, 1],
  ] as const)('%s %s → %s', (cur, dir, want) => expect(nextSpeed(cur, dir)).toBe(want));
});

import { describe, expect, it } from 'vitest';
import { confirmsEmpty, retentionText } from './trash';

describe('confirmsEmpty', () => {
  it.each([
    ['trash', true],
    [' Trash ', true],
    ['TRASH', true],
    ['tras', false],
    ['trash can', false],
    ['', false],
  ])('%j → %s', (typed, want) => expect(confirmsEmpty(typed)).toBe(want));
});

describe('retentionText', () => {
  it.each([
    [30, 'Videos are deleted for good after 30 days in the trash.'],
    [1, 'Videos are deleted for good after 1 day in the trash.'],
    [0, 'Videos stay in the trash until you delete them.'],
    [undefined, ''],
  ])('%s', (days, want) => expect(retentionText(days)).toBe(want));
});

import { describe, expect, it } from 'vitest';
import { pageList } from '../components/Pager';
import { toggled } from './useSelection';

const order = ['a', 'b', 'c', 'd', 'e'];

describe('selection', () => {
  it.each<[string, string[], string, boolean, string | null, string[]]>([
    ['a click selects', [], 'c', false, null, ['c']],
    ['a second click deselects', ['c'], 'c', false, 'c', []],
    ['shift-click selects the range forward', ['b'], 'd', true, 'b', ['b', 'c', 'd']],
    ['shift-click selects the range backward', ['d'], 'a', true, 'd', ['d', 'a', 'b', 'c']],
    ['shift-click without an anchor toggles', [], 'c', true, null, ['c']],
    ['shift-click keeps what was selected', ['e'], 'b', true, 'a', ['e', 'a', 'b']],
    ['an anchor no longer shown is ignored', [], 'b', true, 'zz', ['b']],
  ])('%s', (_n, cur, id, shift, anchor, want) => {
    expect([...toggled(new Set(cur), id, shift, anchor, order)].sort()).toEqual([...want].sort());
  });
});

describe('page numbers', () => {
  it.each<[number, number, Array<number | null>]>([
    [1, 1, [1]],
    [1, 3, [1, 2, 3]],
    [1, 10, [1, 2, null, 10]],
    [5, 10, [1, null, 4, 5, 6, null, 10]],
    [10, 10, [1, null, 9, 10]],
  ])('page %i of %i', (page, pages, want) => {
    expect(pageList(page, pages)).toEqual(want);
  });
});

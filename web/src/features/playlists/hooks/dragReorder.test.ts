import { describe, expect, it } from 'vitest';
import { dropIndex, moveItem } from './dragReorder';

describe('moving an item', () => {
  it.each([
    [0, 2, ['b', 'c', 'a', 'd']],
    [3, 0, ['d', 'a', 'b', 'c']],
    [1, 1, ['a', 'b', 'c', 'd']],
    [2, 9, ['a', 'b', 'd', 'c']],
    [1, -3, ['b', 'a', 'c', 'd']],
    [7, 0, ['a', 'b', 'c', 'd']],
  ])('from %s to %s', (from, to, want) => expect(moveItem(['a', 'b', 'c', 'd'], from, to)).toEqual(want));
});

describe('where a dragged row lands', () => {
  // Rows 40 px high starting at 0: midpoints 20, 60, 100, 140.
  const mids = [20, 60, 100, 140];
  it.each([
    [0, 10, 0],
    [0, 61, 1],
    [0, 139, 2],
    [0, 500, 3],
    [3, 0, 0],
    [3, 59, 1],
    [3, 101, 3],
    [2, 100, 2],
    [1, 21, 1],
  ])('row %s dropped at %s → %s', (from, y, want) => expect(dropIndex(mids, from, y)).toBe(want));
});

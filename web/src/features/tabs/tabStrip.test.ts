import { describe, expect, it } from 'vitest';
import type { TabInfo } from '@/lib/bridge';
import { dropIndex, moveTab, readTabs, tabLabel } from './tabStrip';

const tabs = (...ids: string[]): TabInfo[] => ids.map((id) => ({ id }));
const ids = (list: TabInfo[]) => list.map((t) => t.id);

describe('readTabs', () => {
  it.each<[string, unknown, string[]]>([
    ['not a list', { id: 'a' }, []],
    ['nothing', undefined, []],
    ['a list of tabs', [{ id: 'a' }, { id: 'b', title: 'x' }], ['a', 'b']],
    ['entries without an id', [{ title: 'x' }, { id: 3 }, { id: '' }, null, 'a', { id: 'c' }], ['c']],
    ['the same id twice', [{ id: 'a' }, { id: 'a', title: 'later' }], ['a']],
  ])('%s', (_, value, want) => {
    expect(ids(readTabs(value))).toEqual(want);
  });
});

describe('tabLabel', () => {
  it.each<[TabInfo, string]>([
    [{ id: '1', title: 'Library · zv' }, 'Library · zv'],
    [{ id: '1', title: '  ', path: '/jobs' }, '/jobs'],
    [{ id: '1', path: '/watch/abc' }, '/watch/abc'],
    [{ id: '1' }, 'New tab'],
    [{ id: '1', title: 42 as unknown as string }, 'New tab'],
  ])('%j → %s', (t, want) => {
    expect(tabLabel(t)).toBe(want);
  });
});

describe('dropIndex', () => {
  // The other tabs' middles at 50, 150 and 250 pixels.
  it.each<[number, number]>([
    [0, 0],
    [49, 0],
    [51, 1],
    [200, 2],
    [251, 3],
    [9999, 3],
  ])('let go at %d → %d', (x, want) => {
    expect(dropIndex([50, 150, 250], x)).toBe(want);
  });
});

describe('moveTab', () => {
  it.each<[string, number, string[]]>([
    ['a', 2, ['b', 'c', 'a']],
    ['c', 0, ['c', 'a', 'b']],
    ['b', 1, ['a', 'b', 'c']],
    ['a', 99, ['b', 'c', 'a']],
    ['c', -5, ['c', 'a', 'b']],
    ['x', 0, ['a', 'b', 'c']],
  ])('%s to %d', (id, index, want) => {
    expect(ids(moveTab(tabs('a', 'b', 'c'), id, index))).toEqual(want);
  });
});

import { describe, expect, it } from 'vitest';
import {
  defaultOrder,
  defaultSort,
  effectiveOrder,
  fromParams,
  quickViewOf,
  savedQuery,
  toParams,
  type Filters,
} from './filters';

const both: Array<[string, Filters, string]> = [
  ['nothing', {}, ''],
  ['search words', { q: 'cat videos' }, 'q=cat+videos'],
  ['every text key', { q: 'a', tag_mode: 'all', kind: 'clip', status: 'ready', res: 'fhd', orientation: 'portrait', watched: 'watched', sort: 'title', order: 'desc', like: 'abcdef12' },
    'q=a&tag_mode=all&kind=clip&status=ready&res=fhd&orientation=portrait&watched=watched&sort=title&order=desc&like=abcdef12'],
  ['tag lists', { tags: [3, 14], exclude_tags: [2] }, 'tags=3%2C14&exclude_tags=2'],
  ['numbers', { min_duration: 60, max_duration: 300.5, added_after: 1700000000000, added_before: 1700000000001, seed: 42 },
    'min_duration=60&max_duration=300.5&added_after=1700000000000&added_before=1700000000001&seed=42'],
  ['flags on', { favorite: true, watch_later: true, trash: true }, 'favorite=1&watch_later=1&trash=1'],
  ['flags off', { favorite: false, watch_later: false }, 'favorite=0&watch_later=0'],
  ['category id', { category: 7 }, 'category=7'],
  ['no category', { category: 'none' }, 'category=none'],
];

describe('filters and the query string', () => {
  it.each(both)('%s → query', (_n, f, qs) => {
    expect(toParams(f).toString()).toBe(qs);
  });
  it.each(both)('%s ← query', (_n, f, qs) => {
    expect(fromParams(new URLSearchParams(qs))).toEqual(f);
  });

  it.each<[string, string, Filters]>([
    ['empty values are absent', 'q=&sort=&tags=&seed=', {}],
    ['bad numbers are dropped', 'min_duration=abc&seed=1x', {}],
    ['bad tag items are dropped', 'tags=1,x, 4 ,', { tags: [1, 4] }],
    ['true counts as on, others as off', 'favorite=true&watch_later=yes', { favorite: true, watch_later: false }],
    ['category must be a number or none', 'category=abc', {}],
    ['unknown keys are ignored', 'page=3&foo=bar', {}],
  ])('%s', (_n, qs, f) => {
    expect(fromParams(new URLSearchParams(qs))).toEqual(f);
  });
});

describe('default sort and order', () => {
  it.each<[string, Filters, string]>([
    ['plain listing', {}, 'added'],
    ['search', { q: 'x' }, 'relevance'],
    ['blank search', { q: '  ' }, 'added'],
    ['watch later', { watch_later: true }, 'later'],
    ['not on watch later', { watch_later: false }, 'added'],
    ['search wins over watch later', { q: 'x', watch_later: true }, 'relevance'],
    ['like wins over everything', { like: 'abcdef', q: 'x', watch_later: true }, 'similar'],
  ])('%s', (_n, f, sort) => {
    expect(defaultSort(f)).toBe(sort);
  });

  it.each([
    ['title', 'asc'],
    ['added', 'desc'],
    ['duration', 'desc'],
    ['relevance', 'desc'],
  ])('%s defaults to %s', (sort, order) => {
    expect(defaultOrder(sort)).toBe(order);
  });

  it.each<[Filters, string]>([
    [{ sort: 'title' }, 'asc'],
    [{ sort: 'title', order: 'desc' }, 'desc'],
    [{ order: 'asc' }, 'asc'],
    [{}, 'desc'],
  ])('effective order of %j is %s', (f, order) => {
    expect(effectiveOrder(f)).toBe(order);
  });
});

describe('quick views and saved searches', () => {
  it.each<[Filters, string | null]>([
    [{}, 'all'],
    [{ q: 'x' }, 'all'],
    [{ sort: 'recommended' }, 'foryou'],
    [{ watched: 'in_progress', sort: 'watched' }, 'continue'],
    [{ favorite: true }, 'favorites'],
    [{ kind: 'clip' }, 'clips'],
    [{ kind: 'clip', favorite: true }, null],
  ])('%j is quick view %s', (f, id) => {
    expect(quickViewOf(f)).toBe(id);
  });

  it('a saved search leaves out the seed and the trash flag', () => {
    expect(savedQuery({ q: 'a', seed: 3, trash: true, favorite: true })).toEqual({ q: 'a', favorite: true });
  });
});

import { describe, expect, it } from 'vitest';
import { addIds, nextIndex, parseQueue, previousIndex, removeAt, startQueue, withShuffle, type Queue, type Repeat } from './queue';

const q = (n: number, index: number, repeat: Repeat = 'off'): Queue => ({
  ids: Array.from({ length: n }, (_, i) => `vid${i}xx`),
  index,
  playlistId: null,
  shuffle: false,
  repeat,
});

// A fixed sequence of "random" numbers.
const seq = (...xs: number[]) => {
  let i = 0;
  return () => xs[i++ % xs.length];
};

describe('next and previous', () => {
  it.each([
    // n, index, repeat, manual, next, previous
    [3, 0, 'off', false, 1, null],
    [3, 1, 'off', false, 2, 0],
    [3, 2, 'off', false, null, 1],
    [3, 2, 'all', false, 0, 1],
    [3, 0, 'all', false, 1, 2],
    [3, 1, 'one', false, 1, 0],
    [3, 1, 'one', true, 2, 0],
    [3, 2, 'one', true, 0, 1],
    [3, 2, 'off', true, null, 1],
    [1, 0, 'all', false, 0, 0],
    [0, 0, 'all', false, null, null],
  ] as const)('%s items at %s, repeat %s, manual %s → next %s, previous %s', (n, index, repeat, manual, next, prev) => {
    const queue = q(n, index, repeat);
    expect(nextIndex(queue, manual)).toBe(next);
    expect(previousIndex(queue)).toBe(prev);
  });
});

describe('stored queue', () => {
  it.each([
    [null, null],
    ['', null],
    ['not json', null],
    ['{"ids":["aaaaaa","bbbbbb"],"index":1,"playlist_id":"p1","shuffle":true,"repeat":"all"}', { ids: ['aaaaaa', 'bbbbbb'], index: 1, playlistId: 'p1', shuffle: true, repeat: 'all' }],
    ['{"ids":["aaaaaa"],"index":9,"repeat":"shuffle"}', { ids: ['aaaaaa'], index: 0, playlistId: null, shuffle: false, repeat: 'off' }],
    ['{"ids":null,"index":-4}', { ids: [], index: 0, playlistId: null, shuffle: false, repeat: 'off' }],
    ['{"ids":["aaaaaa",7,"cccccc"],"index":1,"repeat":"one"}', { ids: ['aaaaaa', 'cccccc'], index: 1, playlistId: null, shuffle: false, repeat: 'one' }],
    [{ ids: ['aaaaaa'], index: 0, playlist_id: null, shuffle: false, repeat: 'one' }, { ids: ['aaaaaa'], index: 0, playlistId: null, shuffle: false, repeat: 'one' }],
  ] as Array<[unknown, unknown]>)('%j', (stored, want) => expect(parseQueue(stored)).toEqual(want));
});

describe('changing the queue', () => {
  it('shuffle keeps the played part and the current item', () => {
    const s = withShuffle(q(5, 1), true, seq(0));
    expect(s.shuffle).toBe(true);
    expect(s.ids.slice(0, 2)).toEqual(['vid0xx', 'vid1xx']);
    expect([...s.ids].sort()).toEqual(q(5, 1).ids);
    expect(s.ids.slice(2)).not.toEqual(['vid2xx', 'vid3xx', 'vid4xx']);
    expect(withShuffle(s, false, seq(0))).toEqual({ ...s, shuffle: false });
  });

  it('a shuffled start begins at the first of the mixed order', () => {
    const s = startQueue(['a1a1a1', 'b2b2b2', 'c3c3c3'], { shuffle: true, playlistId: 'pl' }, seq(0));
    expect(s).toEqual({ ids: ['b2b2b2', 'c3c3c3', 'a1a1a1'], index: 0, playlistId: 'pl', shuffle: true, repeat: 'off' });
  });

  it.each([
    [4, 2, 0, 1, 3],
    [4, 2, 2, 2, 3],
    [4, 3, 3, 2, 3],
    [4, 1, 3, 1, 3],
    [1, 0, 0, 0, 0],
  ])('%s items at %s, remove %s → index %s, %s left', (n, index, at, want, left) => {
    const r = removeAt(q(n, index), at);
    expect(r.index).toBe(want);
    expect(r.ids.length).toBe(left);
  });

  it.each([
    [false, ['vid0xx', 'vid1xx', 'vid2xx', 'new000']],
    [true, ['vid0xx', 'vid1xx', 'new000', 'vid2xx']],
  ])('add, play next %s', (next, want) => expect(addIds(q(3, 1), ['new000'], next).ids).toEqual(want));
});

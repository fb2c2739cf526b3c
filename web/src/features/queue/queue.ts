// The play queue's rules, apart from where it is kept.

export type Repeat = 'off' | 'all' | 'one';

export interface Queue {
  ids: string[];
  index: number;
  playlistId: string | null;
  shuffle: boolean;
  repeat: Repeat;
}

export const EMPTY_QUEUE: Queue = { ids: [], index: 0, playlistId: null, shuffle: false, repeat: 'off' };

// The server's shape of the queue.
export interface StoredQueue {
  ids: string[];
  index: number;
  playlist_id: string | null;
  shuffle: boolean;
  repeat: string;
}

export const clampIndex = (index: number, length: number) =>
  Math.max(0, Math.min(Number.isFinite(index) ? Math.trunc(index) : 0, length - 1));

const asRepeat = (r: unknown): Repeat => (r === 'all' || r === 'one' ? r : 'off');

// Reads a stored queue (the bootstrap's value, which the server embeds as it was stored, or
// the old local copy's text); null when unreadable.
export function parseQueue(stored: unknown): Queue | null {
  if (!stored) return null;
  let raw: Partial<StoredQueue>;
  if (typeof stored === 'string') {
    try {
      raw = JSON.parse(stored) as Partial<StoredQueue>;
    } catch {
      return null;
    }
  } else {
    raw = stored as Partial<StoredQueue>;
  }
  if (!raw || typeof raw !== 'object') return null;
  const ids = Array.isArray(raw.ids) ? raw.ids.filter((x): x is string => typeof x === 'string') : [];
  return {
    ids,
    index: clampIndex(Number(raw.index ?? 0), ids.length),
    playlistId: typeof raw.playlist_id === 'string' ? raw.playlist_id : null,
    shuffle: raw.shuffle === true,
    repeat: asRepeat(raw.repeat),
  };
}

export function toStored(q: Queue): StoredQueue {
  return { ids: q.ids, index: q.index, playlist_id: q.playlistId, shuffle: q.shuffle, repeat: q.repeat };
}

// Where "next" leads: at the end of the queue "all" wraps to the first item and "off" stops;
// "one" repeats the current item when the player advances by itself. A person asking for the
// next video moves on even under "one" (wrapping like "all").
export function nextIndex(q: Queue, manual = false): number | null {
  const n = q.ids.length;
  if (!n) return null;
  if (q.repeat === 'one' && !manual) return q.index;
  if (q.index + 1 < n) return q.index + 1;
  return q.repeat === 'off' ? null : 0;
}

export function previousIndex(q: Queue): number | null {
  const n = q.ids.length;
  if (!n) return null;
  if (q.index > 0) return q.index - 1;
  return q.repeat === 'off' ? null : n - 1;
}

// Fisher–Yates with a given source of randomness in [0, 1).
export function shuffled<T>(items: readonly T[], random: () => number = Math.random): T[] {
  const out = items.slice();
  for (let i = out.length - 1; i > 0; i--) {
    const j = Math.floor(random() * (i + 1));
    [out[i], out[j]] = [out[j], out[i]];
  }
  return out;
}

// Shuffle on keeps what was already played and the current item, and mixes what follows.
export function withShuffle(q: Queue, on: boolean, random: () => number = Math.random): Queue {
  if (!on) return { ...q, shuffle: false };
  const head = q.ids.slice(0, q.index + 1);
  return { ...q, shuffle: true, ids: [...head, ...shuffled(q.ids.slice(q.index + 1), random)] };
}

// A new queue; shuffled queues start at a random item order.
export function startQueue(ids: string[], opts: { playlistId?: string | null; shuffle?: boolean; start?: number; repeat?: Repeat } = {}, random: () => number = Math.random): Queue {
  const shuffle = !!opts.shuffle;
  return {
    ids: shuffle ? shuffled(ids, random) : ids.slice(),
    index: shuffle ? 0 : clampIndex(opts.start ?? 0, ids.length),
    playlistId: opts.playlistId ?? null,
    shuffle,
    repeat: opts.repeat ?? 'off',
  };
}

// Removes the item at i, keeping the current item current where it stays.
export function removeAt(q: Queue, i: number): Queue {
  if (i < 0 || i >= q.ids.length) return q;
  const ids = q.ids.filter((_, k) => k !== i);
  const index = i < q.index ? q.index - 1 : q.index;
  return { ...q, ids, index: clampIndex(index, ids.length) };
}

// Adds ids after the current item ("play next") or at the end.
export function addIds(q: Queue, add: string[], next = false): Queue {
  if (!q.ids.length) return { ...q, ids: add.slice(), index: 0 };
  if (!next) return { ...q, ids: [...q.ids, ...add] };
  return { ...q, ids: [...q.ids.slice(0, q.index + 1), ...add, ...q.ids.slice(q.index + 1)] };
}

export function sameQueue(a: Queue, b: Queue): boolean {
  return (
    a.index === b.index &&
    a.playlistId === b.playlistId &&
    a.shuffle === b.shuffle &&
    a.repeat === b.repeat &&
    a.ids.length === b.ids.length &&
    a.ids.every((x, i) => x === b.ids[i])
  );
}

import { create } from 'zustand';
import { put } from '@/lib/api';
import { useApp } from '@/lib/appStore';
import { getBoot, onBoot } from '@/lib/serverCache';
import { EMPTY_QUEUE, parseQueue, sameQueue, toStored, type Queue } from './queue';

// The play queue in memory, mirrored to the server 400 ms after the last change.

export const SAVE_DELAY_MS = 400;
export const LEGACY_KEY = 'zv:queue';

interface QueueStore extends Queue {
  // What the queue was started from ("Playlist name"); kept only in memory.
  title: string;
  set(q: Partial<Queue> & { title?: string }): void;
  replace(q: Queue, title?: string): void;
}

export const useQueue = create<QueueStore>()((set) => ({
  ...EMPTY_QUEUE,
  title: '',
  set: (q) => set(q),
  replace: (q, title = '') => set({ ...q, title }),
}));

export function currentQueue(): Queue {
  const s = useQueue.getState();
  return { ids: s.ids, index: s.index, playlistId: s.playlistId, shuffle: s.shuffle, repeat: s.repeat };
}

// Calls save with the latest value once no change came for the delay.
export function debounced<T>(save: (v: T) => void, ms: number) {
  let timer: ReturnType<typeof setTimeout> | null = null;
  let pending: { v: T } | null = null;
  const flush = () => {
    if (timer) clearTimeout(timer);
    timer = null;
    const p = pending;
    pending = null;
    if (p) save(p.v);
  };
  return {
    push(v: T) {
      pending = { v };
      if (timer) clearTimeout(timer);
      timer = setTimeout(flush, ms);
    },
    flush,
    cancel() {
      if (timer) clearTimeout(timer);
      timer = null;
      pending = null;
    },
  };
}

const saveQueue = (q: Queue) => put('/api/queue', toStored(q)).catch(() => {});

// While the page goes away only a request marked keepalive still leaves.
const saveQueueLeaving = (q: Queue) =>
  void fetch('/api/queue', {
    method: 'PUT',
    body: JSON.stringify(toStored(q)),
    headers: { 'Content-Type': 'application/json' },
    credentials: 'same-origin',
    keepalive: true,
  }).catch(() => {});

// Restores the queue from the first bootstrap (or, once, from an old local copy, which then
// goes to the server) and saves every later change.
export function startQueueSync(): () => void {
  let restored = false;
  let last: Queue = currentQueue();
  let leaving = false;
  const saver = debounced((q: Queue) => (leaving ? saveQueueLeaving(q) : void saveQueue(q)), SAVE_DELAY_MS);

  const restore = (bootQueue: unknown) => {
    restored = true;
    let q = parseQueue(bootQueue);
    let legacy: string | null = null;
    try {
      legacy = localStorage.getItem(LEGACY_KEY);
    } catch {
      legacy = null;
    }
    const local = parseQueue(legacy);
    if (legacy !== null) {
      try {
        localStorage.removeItem(LEGACY_KEY);
      } catch {
        // storage refused: nothing more to do
      }
    }
    if (local) q = local;
    last = q ?? EMPTY_QUEUE;
    useQueue.getState().replace(last);
    if (local) void saveQueue(local);
  };

  // The bootstrap lives in the query cache, the phase in the app store: either may change.
  let hadBoot = false;
  const follow = () => {
    const boot = getBoot();
    if (boot && !restored) restore(boot.queue);
    if (!boot && hadBoot && useApp.getState().phase !== 'ready') {
      // Locked or signed out: forget the queue until the next bootstrap.
      restored = false;
      saver.cancel();
      last = EMPTY_QUEUE;
      useQueue.getState().replace(EMPTY_QUEUE);
    }
    hadBoot = !!boot;
  };
  const offApp = useApp.subscribe(follow);
  const offBoot = onBoot(follow);
  follow();

  const offQueue = useQueue.subscribe(() => {
    if (!restored) return;
    const q = currentQueue();
    if (sameQueue(q, last)) return;
    last = q;
    saver.push(q);
  });
  const onHide = () => {
    leaving = true;
    saver.flush();
    leaving = false;
  };
  window.addEventListener('pagehide', onHide);
  return () => {
    offApp();
    offBoot();
    offQueue();
    saver.flush();
    window.removeEventListener('pagehide', onHide);
  };
}

import { ApiError, NetworkError, get, onApiFailure } from '@/lib/api';
import { nextDelay } from '@/lib/backoff';
import { handleEvent, parseEvent } from '@/lib/events';
import { createRefresher } from '@/lib/refresher';
import type { AuthState, Bootstrap, ServerEvent } from '@/lib/types';
import { useJobCache, useVideoCache } from '@/lib/caches';
import { queryClient } from './queryClient';
import { useApp } from '@/lib/appStore';
import { videoKeys } from '@/lib/videoKeys';

// The client's life with the server: the start check, the bootstrap, the event stream and
// what happens when the server goes away or asks for a login.

const RETRY_MS = 2000;

export const appRefresh = createRefresher(async () => {
  useApp.getState().setBoot(await get<Bootstrap>('/api/bootstrap'));
});

async function readAuth(): Promise<AuthState> {
  try {
    return await get<AuthState>('/api/auth');
  } catch (e) {
    // A server without the lock feature has no such route: nothing to unlock.
    if (e instanceof ApiError && e.status === 404) return { enabled: false, authed: true };
    throw e;
  }
}

let checking = false;

// Asks the server who we are until it answers, then loads the bootstrap and enters "ready".
export async function startCheck(): Promise<void> {
  if (checking) return;
  checking = true;
  const app = useApp.getState();
  app.setPhase('checking');
  try {
    for (;;) {
      try {
        const auth = await readAuth();
        if (auth.remote && !auth.authed) {
          useApp.getState().setPhase(auth.paired ? 'macLocked' : 'pair', auth);
          return;
        }
        if (auth.enabled && !auth.authed) {
          useApp.getState().setPhase('locked', auth);
          return;
        }
        await appRefresh.now();
        useApp.getState().setPhase('ready', auth);
        return;
      } catch (e) {
        if (e instanceof ApiError && e.status === 401) continue;
        await new Promise((r) => setTimeout(r, RETRY_MS));
      }
    }
  } finally {
    checking = false;
  }
}

// Forgets everything that came from the server.
export function clearAll(): void {
  closeStream();
  appRefresh.cancel();
  queryClient.clear();
  useVideoCache.getState().clear();
  useJobCache.getState().clear();
  useApp.getState().clear();
  localStorage.removeItem('zv:importPath');
}

let polling = false;

// Shows "Can't reach zv" and reloads the page once the server answers again.
export function serverGone(): void {
  useApp.getState().showNotice({ kind: 'unreachable' });
  if (polling) return;
  polling = true;
  const poll = () => {
    fetch('/api/auth', { cache: 'no-store', credentials: 'same-origin' }).then(
      () => window.location.reload(),
      () => setTimeout(poll, RETRY_MS),
    );
  };
  setTimeout(poll, RETRY_MS);
}

// Whether the server answers at all (any HTTP answer counts).
async function reachable(): Promise<boolean> {
  try {
    await fetch('/api/auth', { cache: 'no-store', credentials: 'same-origin' });
    return true;
  } catch {
    return false;
  }
}

export function watchApiFailures(): () => void {
  return onApiFailure((e) => {
    if (e instanceof NetworkError) {
      // While starting, the check itself retries under its spinner.
      if (useApp.getState().phase === 'ready') void reachable().then((ok) => ok || serverGone());
      return;
    }
    if (e.status === 401 && useApp.getState().phase === 'ready') {
      const remote = useApp.getState().auth?.remote;
      clearAll();
      if (remote) void startCheck();
      else useApp.getState().setPhase('locked');
    }
  });
}

// --- event stream ---------------------------------------------------------------------------

type Subscriber = (e: ServerEvent) => void;
const subscribers = new Set<Subscriber>();

// Screens listen to the same messages the caches get.
export function subscribe(fn: Subscriber): () => void {
  subscribers.add(fn);
  return () => subscribers.delete(fn);
}

let listsTimer: ReturnType<typeof setTimeout> | null = null;
function reloadLists(ms: number) {
  if (listsTimer) return;
  listsTimer = setTimeout(() => {
    listsTimer = null;
    void queryClient.invalidateQueries({ queryKey: videoKeys.all });
  }, ms);
}

type ListData = { ids: string[]; total: number };
type Pages = { pages: ListData[] };

function inAnyList(id: string): boolean {
  return queryClient
    .getQueriesData<ListData | Pages>({ queryKey: videoKeys.all })
    .some(([, d]) => d && ('pages' in d ? d.pages.some((p) => p.ids.includes(id)) : d.ids?.includes(id)));
}

function dropFromLists(id: string) {
  queryClient.setQueriesData<ListData | Pages>({ queryKey: videoKeys.all }, (d) => {
    if (!d) return d;
    const drop = (p: ListData) => (p.ids.includes(id) ? { ...p, ids: p.ids.filter((x) => x !== id), total: p.total - 1 } : p);
    return 'pages' in d ? { ...d, pages: d.pages.map(drop) } : drop(d);
  });
}

const sinks = {
  putVideo: (v: import('@/lib/types').VideoLite) => {
    useVideoCache.getState().put(v);
    if (!inAnyList(v.id)) reloadLists(1000);
  },
  removeVideo: (id: string) => {
    dropFromLists(id);
    useVideoCache.getState().remove(id);
  },
  putJob: (j: import('@/lib/types').Job) => useJobCache.getState().put(j),
  setSettings: (s: import('@/lib/types').Settings) => useApp.getState().setSettings(s),
  refreshApp: (ms: number) => appRefresh.within(ms),
  reloadLists,
};

let source: EventSource | null = null;
let reopenTimer: ReturnType<typeof setTimeout> | null = null;
let delay: number | null = null;

export function openStream(): void {
  if (source || useApp.getState().phase !== 'ready') return;
  const es = new EventSource('/api/events');
  source = es;
  es.onopen = () => {
    delay = null;
  };
  es.onmessage = (m) => {
    const msg = parseEvent(m.data as string);
    if (!msg) return;
    handleEvent(msg, sinks);
    subscribers.forEach((fn) => fn(msg));
  };
  es.onerror = () => {
    es.close();
    if (source !== es) return;
    source = null;
    void reachable().then((ok) => {
      if (!ok) serverGone();
    });
    delay = nextDelay(delay);
    reopenTimer = setTimeout(() => {
      reopenTimer = null;
      openStream();
    }, delay);
  };
}

export function closeStream(): void {
  if (reopenTimer) clearTimeout(reopenTimer);
  reopenTimer = null;
  source?.close();
  source = null;
  delay = null;
}

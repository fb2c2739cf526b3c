import { useApp } from './appStore';
import { nextDelay } from './backoff';
import { appRefresh } from './bootstrap';
import { handleEvent, parseEvent } from './events';
import { queryClient } from './queryClient';
import { reachable, serverGone } from './reachability';
import { queryKeys } from './queryKeys';
import { forgetVideo, streamSinks } from './serverCache';
import type { ServerEvent, VideoLite } from './types';

// The event stream: one per tab, writing into the query cache and telling whichever screens
// subscribe.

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
    void queryClient.invalidateQueries({ queryKey: queryKeys.videos.all });
  }, ms);
}

type ListData = { ids: string[]; total: number };
type Pages = { pages: ListData[] };

function inAnyList(id: string): boolean {
  return queryClient
    .getQueriesData<ListData | Pages>({ queryKey: queryKeys.videos.all })
    .some(([, d]) => d && ('pages' in d ? d.pages.some((p) => p.ids.includes(id)) : d.ids?.includes(id)));
}

function dropFromLists(id: string) {
  queryClient.setQueriesData<ListData | Pages>({ queryKey: queryKeys.videos.all }, (d) => {
    if (!d) return d;
    const drop = (p: ListData) => (p.ids.includes(id) ? { ...p, ids: p.ids.filter((x) => x !== id), total: p.total - 1 } : p);
    return 'pages' in d ? { ...d, pages: d.pages.map(drop) } : drop(d);
  });
}

const sinks = {
  putVideo: (v: VideoLite) => {
    streamSinks.putVideo(v);
    if (!inAnyList(v.id)) reloadLists(1000);
  },
  removeVideo: (id: string) => {
    dropFromLists(id);
    forgetVideo(id);
  },
  putJob: streamSinks.putJob,
  setSettings: streamSinks.setSettings,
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

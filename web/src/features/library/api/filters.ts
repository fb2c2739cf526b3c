// The library's filter state. It maps one-to-one onto the query keys of GET /api/videos, and
// the same keys make up the screen's own address, so a filtered view is a bookmark.

export interface Filters {
  q?: string;
  tag_mode?: string;
  kind?: string;
  status?: string;
  res?: string;
  orientation?: string;
  watched?: string;
  sort?: string;
  order?: string;
  like?: string;
  tags?: number[];
  exclude_tags?: number[];
  min_duration?: number;
  max_duration?: number;
  added_after?: number;
  added_before?: number;
  seed?: number;
  favorite?: boolean;
  watch_later?: boolean;
  trash?: boolean;
  category?: number | 'none';
}

const TEXT_KEYS = ['q', 'tag_mode', 'kind', 'status', 'res', 'orientation', 'watched', 'sort', 'order', 'like'] as const;
const LIST_KEYS = ['tags', 'exclude_tags'] as const;
const NUMBER_KEYS = ['min_duration', 'max_duration', 'added_after', 'added_before', 'seed'] as const;
const FLAG_KEYS = ['favorite', 'watch_later', 'trash'] as const;

// Every key, in the order they are written.
export const FILTER_KEYS = [...TEXT_KEYS, ...LIST_KEYS, ...NUMBER_KEYS, ...FLAG_KEYS, 'category'] as const;

export function toParams(f: Filters): URLSearchParams {
  const p = new URLSearchParams();
  for (const k of TEXT_KEYS) {
    const v = f[k];
    if (v) p.set(k, v);
  }
  for (const k of LIST_KEYS) {
    const v = f[k];
    if (v && v.length) p.set(k, v.join(','));
  }
  for (const k of NUMBER_KEYS) {
    const v = f[k];
    if (v !== undefined && Number.isFinite(v)) p.set(k, String(v));
  }
  for (const k of FLAG_KEYS) {
    const v = f[k];
    if (v !== undefined) p.set(k, v ? '1' : '0');
  }
  if (f.category !== undefined) p.set('category', String(f.category));
  return p;
}

function ids(text: string): number[] {
  return text
    .split(',')
    .map((s) => s.trim())
    .filter((s) => /^-?\d+$/.test(s))
    .map(Number);
}

export function fromParams(p: URLSearchParams): Filters {
  const f: Filters = {};
  for (const k of TEXT_KEYS) {
    const v = p.get(k);
    if (v) f[k] = v;
  }
  for (const k of LIST_KEYS) {
    const v = p.get(k);
    if (v) {
      const list = ids(v);
      if (list.length) f[k] = list;
    }
  }
  for (const k of NUMBER_KEYS) {
    const v = p.get(k);
    if (v !== null && v.trim() !== '' && Number.isFinite(Number(v))) f[k] = Number(v);
  }
  for (const k of FLAG_KEYS) {
    const v = p.get(k);
    if (v) f[k] = v === '1' || v === 'true';
  }
  const c = p.get('category');
  if (c === 'none') f.category = 'none';
  else if (c && /^\d+$/.test(c)) f.category = Number(c);
  return f;
}

// The sort the server applies when none is given.
export function defaultSort(f: Filters): string {
  if (f.like) return 'similar';
  if (f.q && f.q.trim()) return 'relevance';
  if (f.watch_later) return 'later';
  return 'added';
}

export function effectiveSort(f: Filters): string {
  return f.sort || defaultSort(f);
}

export function defaultOrder(sort: string): 'asc' | 'desc' {
  return sort === 'title' ? 'asc' : 'desc';
}

export function effectiveOrder(f: Filters): 'asc' | 'desc' {
  if (f.order === 'asc' || f.order === 'desc') return f.order;
  return defaultOrder(effectiveSort(f));
}

// A saved search keeps the filter without the random seed and the trash flag.
export function savedQuery(f: Filters): Filters {
  const { seed: _seed, trash: _trash, ...rest } = f;
  return rest;
}

export interface QuickView {
  id: string;
  label: string;
  filters: Filters;
}

export const QUICK_VIEWS: QuickView[] = [
  { id: 'all', label: 'All', filters: {} },
  { id: 'foryou', label: 'For you', filters: { sort: 'recommended' } },
  { id: 'continue', label: 'Continue', filters: { watched: 'in_progress', sort: 'watched' } },
  { id: 'recent', label: 'Recently watched', filters: { watched: 'watched', sort: 'watched' } },
  { id: 'popular', label: 'Popular', filters: { sort: 'plays' } },
  { id: 'favorites', label: 'Favourites', filters: { favorite: true } },
  { id: 'later', label: 'Watch later', filters: { watch_later: true } },
  { id: 'clips', label: 'Clips', filters: { kind: 'clip' } },
];

// The quick view whose filter equals f exactly (ignoring the search words), if any.
export function quickViewOf(f: Filters): string | null {
  const { q: _q, ...rest } = f;
  const key = toParams(rest).toString();
  return QUICK_VIEWS.find((v) => toParams(v.filters).toString() === key)?.id ?? null;
}

export const SORTS: Array<{ id: string; label: string }> = [
  { id: 'added', label: 'Date added' },
  { id: 'updated', label: 'Last changed' },
  { id: 'title', label: 'Title' },
  { id: 'duration', label: 'Duration' },
  { id: 'size', label: 'File size' },
  { id: 'watched', label: 'Last watched' },
  { id: 'plays', label: 'Most played' },
  { id: 'later', label: 'Watch later' },
  { id: 'relevance', label: 'Relevance' },
  { id: 'recommended', label: 'Recommended' },
  { id: 'random', label: 'Random' },
];

export const DURATIONS: Array<{ id: string; label: string; min?: number; max?: number }> = [
  { id: 'short', label: 'Under 1 minute', max: 60 },
  { id: '1-5', label: '1–5 minutes', min: 60, max: 300 },
  { id: '5-20', label: '5–20 minutes', min: 300, max: 1200 },
  { id: '20-60', label: '20–60 minutes', min: 1200, max: 3600 },
  { id: 'long', label: 'Over 1 hour', min: 3600 },
];

export function durationBucket(f: Filters): string {
  return DURATIONS.find((d) => d.min === f.min_duration && d.max === f.max_duration)?.id ?? '';
}

export const RESOLUTIONS = [
  { id: 'sd', label: 'SD' },
  { id: 'hd', label: 'HD (720p)' },
  { id: 'fhd', label: 'Full HD (1080p)' },
  { id: 'uhd', label: '4K' },
];
export const WATCH_STATES = [
  { id: 'unwatched', label: 'Unwatched' },
  { id: 'in_progress', label: 'In progress' },
  { id: 'watched', label: 'Watched' },
];
export const STATUSES = [
  { id: 'ready', label: 'Ready' },
  { id: 'processing', label: 'Processing' },
  { id: 'error', label: 'Failed' },
  { id: 'attention', label: 'Needs attention' },
  { id: 'incompatible', label: 'Incompatible' },
];
export const ORIENTATIONS = [
  { id: 'landscape', label: 'Landscape' },
  { id: 'portrait', label: 'Portrait' },
  { id: 'square', label: 'Square' },
];

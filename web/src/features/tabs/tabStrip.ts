import type { TabInfo } from '@/lib/bridge';

// The desktop app's tab list as the page draws it: what the app sends, checked; the label of
// a tab; where a dragged tab lands; the list after a move.

// Keeps the entries that name a tab (a non-empty string id), each once.
export function readTabs(value: unknown): TabInfo[] {
  if (!Array.isArray(value)) return [];
  const seen = new Set<string>();
  const out: TabInfo[] = [];
  for (const t of value) {
    if (!t || typeof t !== 'object') continue;
    const id = (t as { id?: unknown }).id;
    if (typeof id !== 'string' || id === '' || seen.has(id)) continue;
    seen.add(id);
    out.push(t as TabInfo);
  }
  return out;
}

// The tab's title, else its address, else a neutral name.
export function tabLabel(t: TabInfo): string {
  const title = typeof t.title === 'string' ? t.title.trim() : '';
  if (title) return title;
  const path = typeof t.path === 'string' ? t.path.trim() : '';
  return path || 'New tab';
}

// The index a dragged tab takes when let go at `x`: the number of the other tabs whose middle
// lies left of it (`middles` are those of the other tabs, in order).
export function dropIndex(middles: number[], x: number): number {
  return middles.filter((m) => m < x).length;
}

// The list with the tab `id` moved to `index` (clamped into the list); unknown ids change nothing.
export function moveTab(tabs: TabInfo[], id: string, index: number): TabInfo[] {
  const from = tabs.findIndex((t) => t.id === id);
  if (from < 0) return tabs;
  const rest = tabs.filter((t) => t.id !== id);
  const to = Math.max(0, Math.min(rest.length, Math.round(index)));
  if (to === from) return tabs;
  return [...rest.slice(0, to), tabs[from], ...rest.slice(to)];
}

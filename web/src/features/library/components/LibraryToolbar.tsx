import { ArrowDownWideNarrow, ArrowUpNarrowWide, BookmarkPlus, LayoutGrid, List, SlidersHorizontal } from 'lucide-react';
import { usePrefs } from '@/lib/prefs';
import { plural } from '@/lib/format';
import { QUICK_VIEWS, SORTS, effectiveOrder, effectiveSort, quickViewOf, type Filters } from '../api/filters';

export function activeFilterCount(f: Filters): number {
  const keys: Array<keyof Filters> = ['tags', 'exclude_tags', 'status', 'res', 'orientation', 'category', 'min_duration', 'max_duration', 'added_after', 'added_before'];
  let n = keys.filter((k) => f[k] !== undefined).length;
  if (f.min_duration !== undefined && f.max_duration !== undefined) n--;
  const quick = quickViewOf(f);
  if (!quick) n += ['watched', 'favorite', 'watch_later', 'kind'].filter((k) => f[k as keyof Filters] !== undefined).length;
  return n;
}

export function LibraryToolbar({
  filters: f,
  total,
  filtersOpen,
  onToggleFilters,
  setFilters,
  update,
  onSave,
}: {
  filters: Filters;
  total: number | undefined;
  filtersOpen: boolean;
  onToggleFilters: () => void;
  setFilters: (f: Filters) => void;
  update: (p: Partial<Filters>) => void;
  onSave: () => void;
}) {
  const view = usePrefs((s) => s.libraryView);
  const gridSize = usePrefs((s) => s.gridSize);
  const paging = usePrefs((s) => s.paging);
  const set = usePrefs((s) => s.set);
  const quick = quickViewOf(f);
  const sort = effectiveSort(f);
  const order = effectiveOrder(f);
  const count = activeFilterCount(f);
  const sorts = SORTS.some((s) => s.id === sort) ? SORTS : [...SORTS, { id: sort, label: sort === 'similar' ? 'Similar' : sort }];
  return (
    <div className="toolbar">
      <nav className="quick-views" aria-label="Quick views">
        {QUICK_VIEWS.map((v) => (
          <button
            key={v.id}
            type="button"
            className="chip"
            aria-pressed={quick === v.id}
            onClick={() => setFilters(f.q ? { ...v.filters, q: f.q } : v.filters)}
          >
            {v.label}
          </button>
        ))}
      </nav>
      <div className="toolbar-row">
        <span className="toolbar-count tabular" aria-live="polite">
          {total === undefined ? '' : plural(total, f.kind === 'clip' ? 'clip' : 'video')}
        </span>
        <div className="toolbar-spacer" />
        <button type="button" className="btn btn-ghost btn-sm" aria-expanded={filtersOpen} aria-controls="library-filters" onClick={onToggleFilters}>
          <SlidersHorizontal size={16} aria-hidden />
          Filters{count ? <span className="count-badge tabular">{count}</span> : null}
        </button>
        <label className="sort">
          <span className="sr-only">Sort by</span>
          <select className="select select-sm" value={sort} onChange={(e) => update({ sort: e.target.value, order: undefined })}>
            {sorts.map((s) => (
              <option key={s.id} value={s.id}>
                {s.label}
              </option>
            ))}
          </select>
        </label>
        <button
          type="button"
          className="icon-btn icon-btn-sm"
          aria-label={order === 'asc' ? 'Ascending order' : 'Descending order'}
          title={order === 'asc' ? 'Ascending' : 'Descending'}
          onClick={() => update({ order: order === 'asc' ? 'desc' : 'asc' })}
        >
          {order === 'asc' ? <ArrowUpNarrowWide size={16} aria-hidden /> : <ArrowDownWideNarrow size={16} aria-hidden />}
        </button>
        <div className="segmented" role="group" aria-label="View">
          <button type="button" className="icon-btn icon-btn-sm" aria-label="Grid" aria-pressed={view === 'grid'} onClick={() => set({ libraryView: 'grid' })}>
            <LayoutGrid size={16} aria-hidden />
          </button>
          <button type="button" className="icon-btn icon-btn-sm" aria-label="List" aria-pressed={view === 'list'} onClick={() => set({ libraryView: 'list' })}>
            <List size={16} aria-hidden />
          </button>
        </div>
        {view === 'grid' && (
          <div className="segmented hide-sm" role="group" aria-label="Card size">
            {(['sm', 'md', 'lg'] as const).map((s) => (
              <button key={s} type="button" className="seg-btn" aria-pressed={gridSize === s} onClick={() => set({ gridSize: s })}>
                {s.toUpperCase()}
              </button>
            ))}
          </div>
        )}
        <div className="segmented hide-sm" role="group" aria-label="Paging">
          <button type="button" className="seg-btn" aria-pressed={paging === 'pages'} onClick={() => set({ paging: 'pages' })}>
            Pages
          </button>
          <button type="button" className="seg-btn" aria-pressed={paging === 'scroll'} onClick={() => set({ paging: 'scroll' })}>
            Scroll
          </button>
        </div>
        <button type="button" className="icon-btn icon-btn-sm" aria-label="Save as smart playlist" title="Save as smart playlist" onClick={onSave}>
          <BookmarkPlus size={16} aria-hidden />
        </button>
      </div>
    </div>
  );
}

import { useQueryClient } from '@tanstack/react-query';
import { FolderOpen, SearchX, Upload } from 'lucide-react';
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { PromptDialog } from '@/components/ui/PromptDialog';
import { toast } from '@/components/ui/toasts';
import { useApp } from '@/lib/appStore';
import { usePrefs } from '@/lib/prefs';
import { appTitle } from '@/lib/title';
import type { SubtitleMatch } from '@/lib/types';
import { saveSearch } from '../api/videos';
import { useLibraryFilters } from '../hooks/useLibraryFilters';
import { useLoadMore } from '../hooks/useLoadMore';
import { useReturnPlace } from '../hooks/useReturnPlace';
import { useSelection } from '../hooks/useSelection';
import { useEndlessList, usePagedList } from '../hooks/useVideoList';
import { BulkBar } from './BulkBar';
import { FilterPanel } from './FilterPanel';
import { LibraryToolbar } from './LibraryToolbar';
import { Pager } from './Pager';
import { GridPlaceholder, VideoGrid } from './VideoGrid';
import { VideoTable } from './VideoTable';
import '../library.css';

function EmptyLibrary({ filtered, onClear }: { filtered: boolean; onClear: () => void }) {
  const pickFiles = useApp((s) => s.pickFiles);
  if (filtered) {
    return (
      <div className="empty">
        <SearchX size={40} aria-hidden />
        <h2>No videos match</h2>
        <p>Try other words or fewer filters.</p>
        <button type="button" className="btn btn-ghost" onClick={onClear}>
          Clear search and filters
        </button>
      </div>
    );
  }
  return (
    <div className="empty">
      <FolderOpen size={40} aria-hidden />
      <h2>Your library is empty</h2>
      <p>Drop video files anywhere on this page, or choose them from your computer.</p>
      <button type="button" className="btn btn-primary" onClick={() => pickFiles?.()}>
        <Upload size={18} aria-hidden /> Choose videos
      </button>
    </div>
  );
}

export default function Library() {
  const { filters, qs, page, setFilters, update, setPage } = useLibraryFilters();
  const view = usePrefs((s) => s.libraryView);
  const gridSize = usePrefs((s) => s.gridSize);
  const paging = usePrefs((s) => s.paging);
  const pageSize = usePrefs((s) => s.pageSize);
  const privateTitles = usePrefs((s) => s.privateTitles);
  const [filtersOpen, setFiltersOpen] = useState(false);
  const [saving, setSaving] = useState(false);
  const qc = useQueryClient();
  const sel = useSelection();

  const paged = usePagedList(qs, page, pageSize, paging === 'pages');
  const endless = useEndlessList(qs, pageSize, paging === 'scroll');
  const data = paging === 'pages' ? paged.data : undefined;
  const ids = useMemo(
    () => (paging === 'pages' ? (paged.data?.ids ?? []) : (endless.data?.pages.flatMap((p) => p.ids) ?? [])),
    [paging, paged.data, endless.data],
  );
  const total = paging === 'pages' ? paged.data?.total : endless.data?.pages[0]?.total;
  const reasons = paging === 'pages' ? data?.reasons : endless.data?.pages[0]?.reasons;
  const matches = useMemo(
    () => (paging === 'pages' ? data?.matches : Object.assign({}, ...(endless.data?.pages.map((p) => p.matches ?? {}) ?? [])) as Record<string, SubtitleMatch>),
    [paging, data, endless.data],
  );
  const loading = paging === 'pages' ? paged.isPending : endless.isPending;
  const error = paging === 'pages' ? paged.error : endless.error;
  const returnFocus = useReturnPlace(ids.length > 0);

  useEffect(() => {
    document.title = appTitle(filters.q && !privateTitles ? `${filters.q} – Library` : 'Library');
  }, [filters.q, privateTitles]);

  // A new filter starts a new selection.
  const clearSel = sel.clear;
  useEffect(() => clearSel(), [qs, clearSel]);

  // Read at the click: a page appended while scrolling must not draw every card again.
  const order = useRef(ids);
  order.current = ids;
  const { toggle } = sel;
  const onSelect = useCallback((id: string, e: { shiftKey: boolean }) => toggle(id, e.shiftKey, order.current), [toggle]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const t = e.target as HTMLElement;
      if (t.closest('input, textarea, select, dialog')) return;
      if (e.key === 'Escape' && sel.selected.size) sel.clear();
      if ((e.key === 'a' || e.key === 'A') && (e.ctrlKey || e.metaKey)) {
        e.preventDefault();
        sel.selectAll(ids);
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [sel, ids]);

  const sentinel = useRef<HTMLDivElement>(null);
  const { fetchNextPage } = endless;
  const loadMore = useCallback(() => void fetchNextPage(), [fetchNextPage]);
  // While the list refreshes, the next page waits for it rather than cancelling it.
  useLoadMore(sentinel, {
    enabled: paging === 'scroll',
    hasMore: endless.hasNextPage,
    loading: endless.isFetching,
    failed: endless.isFetchNextPageError,
    loadMore,
  });

  const pages = total ? Math.ceil(total / pageSize) : 0;
  const filtered = qs !== '';

  return (
    <div className="library">
      <h1 className="sr-only">Library</h1>
      <LibraryToolbar
        filters={filters}
        total={total}
        filtersOpen={filtersOpen}
        onToggleFilters={() => setFiltersOpen((o) => !o)}
        setFilters={setFilters}
        update={update}
        onSave={() => setSaving(true)}
      />
      {filtersOpen && <FilterPanel filters={filters} update={update} onClear={() => setFilters(filters.q ? { q: filters.q } : {})} />}
      {sel.selected.size > 0 && (
        <div className="bulk-row">
          <BulkBar ids={[...sel.selected]} trash={!!filters.trash} onDone={sel.clear} onSelectAll={() => sel.selectAll(ids)} />
        </div>
      )}
      {error && !ids.length ? (
        <div className="empty">
          <h2>Couldn't load the library</h2>
          <p>{(error as Error).message}</p>
          <button type="button" className="btn btn-ghost" onClick={() => void qc.invalidateQueries({ queryKey: ['videos'] })}>
            Try again
          </button>
        </div>
      ) : loading ? (
        <GridPlaceholder size={gridSize} count={12} />
      ) : !ids.length ? (
        <EmptyLibrary filtered={filtered} onClear={() => setFilters({})} />
      ) : view === 'list' ? (
        <VideoTable ids={ids} selected={sel.selected} onSelect={onSelect} matches={matches} returnFocus={returnFocus} />
      ) : (
        <VideoGrid ids={ids} size={gridSize} selected={sel.selected} onSelect={onSelect} reasons={reasons} matches={matches} returnFocus={returnFocus} />
      )}
      {paging === 'pages' ? (
        <Pager page={page} pages={pages} onPage={(n) => { setPage(n); window.scrollTo({ top: 0 }); }} />
      ) : (
        <div ref={sentinel} className="sentinel" aria-hidden />
      )}
      <PromptDialog
        open={saving}
        title="Save as smart playlist"
        label="Name"
        confirm="Save"
        initial={filters.q ?? ''}
        onClose={() => setSaving(false)}
        onSubmit={(name) => {
          setSaving(false);
          saveSearch(name, filters).then(
            () => toast(`Saved “${name}”`, { tone: 'success' }),
            (e: Error) => toast(e.message, { tone: 'error' }),
          );
        }}
      />
    </div>
  );
}

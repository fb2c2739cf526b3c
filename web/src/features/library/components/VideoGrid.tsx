import { useCallback, useLayoutEffect, useRef, useState, type KeyboardEvent, type RefObject } from 'react';
import { VideoCard } from '@/components/video/VideoCard';
import type { SubtitleMatch } from '@/lib/types';
import type { ReturnFocus } from '../hooks/useReturnPlace';
import { useWindowRows } from '../hooks/useWindowRows';

const SIZES = {
  sm: '(max-width: 600px) 50vw, 200px',
  md: '(max-width: 600px) 50vw, 320px',
  lg: '(max-width: 600px) 100vw, 480px',
} as const;

// A first guess of a row's height before one is measured.
const ROW_GUESS = { sm: 190, md: 250, lg: 330 } as const;

// Where the arrow keys lead from card `at` of `n`, in rows of `cols`; null where they lead off
// the list.
export function moveTarget(key: string, at: number, n: number, cols: number): number | null {
  const to: Record<string, number> = { ArrowLeft: at - 1, ArrowRight: at + 1, ArrowUp: at - cols, ArrowDown: at + cols, Home: 0, End: n - 1 };
  const t = to[key];
  return t === undefined || t < 0 || t >= n ? null : t;
}

// The columns and row gap that the style sheet's auto-fill gives the grid at its width.
function useColumns(grid: RefObject<HTMLUListElement>) {
  const [shape, setShape] = useState({ cols: 1, gap: 0 });
  useLayoutEffect(() => {
    const el = grid.current;
    if (!el) return;
    const read = () => {
      const style = getComputedStyle(el);
      const cols = Math.max(1, style.gridTemplateColumns.split(' ').filter(Boolean).length);
      const gap = parseFloat(style.rowGap) || 0;
      setShape((s) => (s.cols === cols && s.gap === gap ? s : { cols, gap }));
    };
    read();
    const ro = new ResizeObserver(read);
    ro.observe(el);
    return () => ro.disconnect();
  }, [grid]);
  return shape;
}

// The cards of a list, drawn only where the window shows them: the grid keeps the space of the
// rows above and below as padding, so the page scrolls as if every card were there. The first
// row's pictures are asked for first; the others as they come near.
export function VideoGrid({
  ids,
  size,
  selected,
  onSelect,
  reasons,
  matches,
  returnFocus,
}: {
  ids: string[];
  size: 'sm' | 'md' | 'lg';
  selected: ReadonlySet<string>;
  onSelect: (id: string, e: { shiftKey: boolean }) => void;
  reasons?: Record<string, string>;
  matches?: Record<string, SubtitleMatch>;
  // A card to give the focus to once it is drawn (coming back to the list).
  returnFocus?: ReturnFocus;
}) {
  const grid = useRef<HTMLUListElement>(null);
  const { cols, gap } = useColumns(grid);
  const { v, rows, before, after } = useWindowRows(grid, Math.ceil(ids.length / cols), `grid-${size}-${cols}`, ROW_GUESS[size], gap);
  const selecting = selected.size > 0;
  // A card the keys moved to, or the one handed back, that is not drawn yet: focused once it is.
  const pending = useRef<{ at: number; scroll: boolean } | null>(null);
  // The last card handed back: each is focused once, even if it comes with a later page.
  const handed = useRef<ReturnFocus>(null);

  const focusAt = useCallback((i: number, scroll: boolean) => {
    const el = grid.current?.querySelector<HTMLElement>(`[data-pos="${i}"] [data-card]`);
    // The place of a card handed back was restored already; focusing must not move it.
    el?.focus({ preventScroll: !scroll });
    return !!el;
  }, []);
  // After every render: the id may come with a page that arrived later, and the card is drawn
  // only once the window's restored scroll has reached the rows.
  useLayoutEffect(() => {
    if (returnFocus && handed.current !== returnFocus) {
      const i = ids.indexOf(returnFocus.id);
      if (i >= 0) {
        handed.current = returnFocus;
        pending.current = { at: i, scroll: false };
      }
    }
    if (pending.current && focusAt(pending.current.at, pending.current.scroll)) pending.current = null;
  });

  const onKeyDown = (e: KeyboardEvent<HTMLUListElement>) => {
    const from = (document.activeElement as HTMLElement | null)?.closest<HTMLElement>('[data-pos]');
    if (!from || !(document.activeElement as HTMLElement).matches('[data-card]')) return;
    const to = moveTarget(e.key, Number(from.dataset.pos), ids.length, cols);
    if (to === null) return;
    e.preventDefault();
    if (!focusAt(to, true)) {
      pending.current = { at: to, scroll: true };
      v.scrollToIndex(Math.floor(to / cols), { align: 'auto' });
    }
  };

  const first = rows.length ? rows[0].index * cols : 0;
  const last = rows.length ? Math.min(ids.length, (rows[rows.length - 1].index + 1) * cols) : Math.min(ids.length, cols * 4);
  return (
    // eslint-disable-next-line jsx-a11y/no-noninteractive-element-interactions -- arrow keys from a card bubble here to move focus to the next card
    <ul ref={grid} className={`grid grid-${size}`} onKeyDown={onKeyDown} aria-label="Videos" style={{ paddingTop: before, paddingBottom: after }}>
      {ids.slice(first, last).map((id, k) => {
        const i = first + k;
        const lead = i % cols === 0;
        return (
          <li key={id} className="grid-item" data-pos={i} data-index={lead ? i / cols : undefined} ref={lead ? v.measureElement : undefined}>
            <VideoCard
              id={id}
              sizes={SIZES[size]}
              priority={i < cols}
              selected={selected.has(id)}
              selecting={selecting}
              onSelect={onSelect}
              reason={reasons?.[id]}
              match={matches?.[id]}
            />
          </li>
        );
      })}
    </ul>
  );
}

export function GridPlaceholder({ size, count }: { size: 'sm' | 'md' | 'lg'; count: number }) {
  return (
    <ul className={`grid grid-${size}`} aria-hidden>
      {Array.from({ length: count }, (_, i) => (
        <li key={i} className="grid-item">
          <div className="card card-ghost">
            <div className="thumb" />
            <div className="card-body">
              <div className="ghost-line" />
              <div className="ghost-line ghost-short" />
            </div>
          </div>
        </li>
      ))}
    </ul>
  );
}

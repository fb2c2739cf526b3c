import { useWindowVirtualizer } from '@tanstack/react-virtual';
import { useLayoutEffect, useState, type RefObject } from 'react';

// How far above and below the window rows are kept drawn: enough for the arrow keys to land on
// a drawn card and for a fast wheel not to show blanks.
const OVERSCAN = 3;

// The last measured height of a row of each kind of list. Rows of one list are all of one
// height, so with it the space of the rows not drawn is exact from the first frame, and a
// list drawn again (back from the player) has the height it had, to scroll back into.
const rowHeights = new Map<string, number>();

// The rows of a long list that the window shows, for a list that scrolls with the page. Only
// these are drawn; the space of the others is kept by padding before and after them. `list` is
// the element the rows are drawn in, each row (or a row's first item) carrying "data-index";
// `kind` names the shape of its rows.
export function useWindowRows(list: RefObject<HTMLElement>, count: number, kind: string, guess: number, gap = 0) {
  const [margin, setMargin] = useState(0);
  const estimate = rowHeights.get(kind) ?? guess;
  const v = useWindowVirtualizer({
    count,
    estimateSize: () => rowHeights.get(kind) ?? guess,
    overscan: OVERSCAN,
    gap,
    scrollMargin: margin,
  });

  // After every render: what sits above the list changes without telling it, and a row's
  // height changes with the window's width. Each is set only when it changed, so this settles.
  // eslint-disable-next-line react-hooks/exhaustive-deps
  useLayoutEffect(() => {
    const el = list.current;
    if (!el) return;
    const top = Math.round(el.getBoundingClientRect().top + window.scrollY);
    if (top !== margin) setMargin(top);
    const row = el.querySelector('[data-index]');
    const h = row ? row.getBoundingClientRect().height : 0;
    if (h > 0 && Math.abs(h - estimate) > 0.5) {
      rowHeights.set(kind, h);
      v.measure();
    }
  });

  const rows = v.getVirtualItems();
  const total = v.getTotalSize();
  const before = rows.length ? rows[0].start - margin : 0;
  const after = rows.length ? Math.max(0, total - (rows[rows.length - 1].end - margin)) : 0;
  return { v, rows, before, after };
}

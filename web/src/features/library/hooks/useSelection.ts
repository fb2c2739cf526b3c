import { useCallback, useRef, useState } from 'react';

// The selection after a click on id: a shift-click adds the range from the anchor (the last
// clicked id) in the shown order; a plain click toggles the one id.
export function toggled(cur: ReadonlySet<string>, id: string, shift: boolean, anchor: string | null, order: string[]): Set<string> {
  const next = new Set(cur);
  const from = anchor ? order.indexOf(anchor) : -1;
  const to = order.indexOf(id);
  if (shift && from >= 0 && to >= 0) {
    const [a, b] = from < to ? [from, to] : [to, from];
    for (let i = a; i <= b; i++) next.add(order[i]);
  } else if (next.has(id)) {
    next.delete(id);
  } else {
    next.add(id);
  }
  return next;
}

// Selected video ids with click, shift-click ranges over the shown order, and select all.
export function useSelection() {
  const [selected, setSelected] = useState<ReadonlySet<string>>(new Set());
  const anchor = useRef<string | null>(null);

  const toggle = useCallback((id: string, shift: boolean, order: string[]) => {
    const from = anchor.current;
    setSelected((cur) => toggled(cur, id, shift, from, order));
    anchor.current = id;
  }, []);
  const selectAll = useCallback((ids: string[]) => setSelected(new Set(ids)), []);
  const clear = useCallback(() => {
    anchor.current = null;
    setSelected(new Set());
  }, []);
  return { selected, toggle, selectAll, clear };
}

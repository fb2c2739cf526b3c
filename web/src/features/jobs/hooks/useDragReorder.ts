import { useCallback, useRef, useState, type KeyboardEvent, type PointerEvent } from 'react';
import { moved } from '../lib/describe';

interface Drag {
  id: number;
  from: number;
  to: number;
  mids: number[];
}

// Reordering a list by dragging a handle (mouse, pen or touch) or with the arrow keys on it.
// While a drag runs, order is the list as it would be if dropped now; commit gets the new
// order once, on drop.
export function useDragReorder(ids: number[], commit: (next: number[]) => void) {
  const [drag, setDrag] = useState<Drag | null>(null);
  const container = useRef<HTMLOListElement>(null);
  const dragRef = useRef<Drag | null>(null);

  const order = drag ? moved(ids, drag.from, drag.to) : ids;

  const target = (d: Drag, y: number) => d.mids.filter((m) => m < y).length;

  const handleProps = useCallback(
    (id: number) => ({
      'data-reorder-handle': id,
      onPointerDown: (e: PointerEvent<HTMLElement>) => {
        if (e.button !== 0) return;
        const from = ids.indexOf(id);
        const rows = Array.from(container.current?.querySelectorAll<HTMLElement>('[data-reorder-id]') ?? []);
        const mids = rows
          .filter((r) => Number(r.dataset.reorderId) !== id)
          .map((r) => {
            const b = r.getBoundingClientRect();
            return b.top + b.height / 2;
          });
        e.preventDefault();
        e.currentTarget.setPointerCapture(e.pointerId);
        const d = { id, from, to: from, mids };
        dragRef.current = d;
        setDrag(d);
      },
      onPointerMove: (e: PointerEvent<HTMLElement>) => {
        const d = dragRef.current;
        if (!d || d.id !== id) return;
        const to = target(d, e.clientY);
        if (to !== d.to) {
          dragRef.current = { ...d, to };
          setDrag(dragRef.current);
        }
      },
      onPointerUp: (e: PointerEvent<HTMLElement>) => {
        const d = dragRef.current;
        dragRef.current = null;
        setDrag(null);
        if (!d || d.id !== id) return;
        const to = target(d, e.clientY);
        if (to !== d.from) commit(moved(ids, d.from, to));
      },
      onPointerCancel: () => {
        dragRef.current = null;
        setDrag(null);
      },
      onKeyDown: (e: KeyboardEvent<HTMLElement>) => {
        const i = ids.indexOf(id);
        const to = e.key === 'ArrowUp' ? i - 1 : e.key === 'ArrowDown' ? i + 1 : -1;
        if (to < 0 || to >= ids.length) return;
        e.preventDefault();
        commit(moved(ids, i, to));
      },
    }),
    [ids, commit],
  );

  return { order, dragging: drag?.id ?? null, container, handleProps };
}

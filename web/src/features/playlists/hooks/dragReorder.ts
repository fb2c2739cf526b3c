// The arithmetic of reordering a vertical list by dragging.

export function moveItem<T>(list: readonly T[], from: number, to: number): T[] {
  const out = list.slice();
  if (from < 0 || from >= out.length) return out;
  const [x] = out.splice(from, 1);
  out.splice(Math.max(0, Math.min(out.length, to)), 0, x);
  return out;
}

// Where a row dragged to pointer height y lands, given the midpoints of the rows as they
// stood when the drag began (in order) and the row's own index.
export function dropIndex(mids: readonly number[], from: number, y: number): number {
  let to = 0;
  for (let i = 0; i < mids.length; i++) {
    if (i === from) continue;
    if (y > mids[i]) to++;
  }
  return to;
}

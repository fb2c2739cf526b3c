import { useEffect, useRef, useState, type RefObject } from 'react';

// How close the end of the list must come to the window before the next page is asked for.
const AHEAD = '800px';

// Asks for the next page while the end of the list (`end`, an element after its last row) is
// near the window, the list has more, and no page is on its way. Judged again whenever any of
// these changes, not only when the end comes into view: a page that arrives while the end is
// still near asks for the next one, and an end that came near while a page was loading is not
// forgotten. A failed page is asked again only once the end has left and come back.
export function useLoadMore(
  end: RefObject<HTMLElement>,
  { enabled, hasMore, loading, failed, loadMore }: { enabled: boolean; hasMore: boolean; loading: boolean; failed: boolean; loadMore: () => void },
) {
  const [near, setNear] = useState(false);
  // A page failed: no more asking until the end has left the window.
  const held = useRef(false);
  const wasLoading = useRef(false);

  useEffect(() => {
    const el = end.current;
    if (!el || !enabled) return;
    // Entries queued while the page was busy arrive together, oldest first: the last is now.
    const io = new IntersectionObserver((entries) => setNear(entries[entries.length - 1].isIntersecting), { rootMargin: AHEAD });
    io.observe(el);
    return () => {
      io.disconnect();
      setNear(false);
    };
  }, [end, enabled]);

  useEffect(() => {
    if (wasLoading.current && !loading && failed) held.current = true;
    wasLoading.current = loading;
    if (!near) held.current = false;
    if (enabled && near && hasMore && !loading && !held.current) loadMore();
  }, [enabled, near, hasMore, loading, failed, loadMore]);
}

import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { useLocation, useNavigationType } from 'react-router-dom';

// Where the person was in the library, per history entry: the window's scroll and the card
// that had the focus. The lists are drawn only where the window shows them, so the browser's
// own restoring (which runs before the list is drawn) cannot bring this back.
const places = new Map<string, { y: number; id: string | null }>();

// Records the place while the library is shown; back on the same history entry, once the list
// is drawn (`drawn`), scrolls there and answers the id of the card to give the focus back to.
export function useReturnPlace(drawn: boolean): string | null {
  const { key } = useLocation();
  const nav = useNavigationType();
  const [focusId, setFocusId] = useState<string | null>(null);
  const restored = useRef(false);

  useLayoutEffect(() => {
    if (!drawn || restored.current) return;
    restored.current = true;
    const place = places.get(key);
    if (nav !== 'POP' || !place) return;
    window.scrollTo(0, place.y);
    setFocusId(place.id);
  }, [drawn, key, nav]);

  useEffect(() => {
    const place = places.get(key) ?? { y: window.scrollY, id: null };
    places.set(key, place);
    // Only while the library is the screen: leaving it shrinks the page, which scrolls too.
    const onScroll = () => {
      if (window.location.pathname === '/') place.y = window.scrollY;
    };
    const onFocus = (e: FocusEvent) => {
      const card = (e.target as HTMLElement).closest?.('[data-id]');
      if (card) place.id = card.getAttribute('data-id');
    };
    window.addEventListener('scroll', onScroll, { passive: true });
    document.addEventListener('focusin', onFocus);
    return () => {
      window.removeEventListener('scroll', onScroll);
      document.removeEventListener('focusin', onFocus);
    };
  }, [key]);
  return focusId;
}

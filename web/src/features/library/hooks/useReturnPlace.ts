import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { useLocation, useNavigationType } from 'react-router-dom';

// Where the person was in the library, per history entry: the window's scroll and the card
// that had the focus. The lists are drawn only where the window shows them, so the browser's
// own restoring (which runs before the list is drawn) cannot bring this back.
const places = new Map<string, { y: number; id: string | null }>();

// A card to give the focus back to; a new object each time the list is come back to.
export type ReturnFocus = { id: string } | null;

// Records the place while the library is shown; back on the same history entry, once the list
// is drawn (`drawn`), scrolls there and answers the card to give the focus back to.
export function useReturnPlace(drawn: boolean): ReturnFocus {
  const { key } = useLocation();
  const nav = useNavigationType();
  const [focus, setFocus] = useState<ReturnFocus>(null);
  const arrived = useRef(false);

  // Each arrival is restored once. Coming back is not always a new mount: when the screen that
  // replaced the library is left before its code has loaded, the library is shown again as it
  // was hidden, and its layout effects run again, this one's cleanup with them.
  useLayoutEffect(() => () => {
    arrived.current = false;
  }, [key]);
  useLayoutEffect(() => {
    if (!drawn || arrived.current) return;
    arrived.current = true;
    const place = places.get(key);
    if (nav !== 'POP' || !place) return;
    window.scrollTo(0, place.y);
    if (place.id) setFocus({ id: place.id });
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
  return focus;
}

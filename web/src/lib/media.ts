import { useCallback, useRef, type MutableRefObject, type RefCallback } from 'react';

// A media element taken off the page keeps its connection open until it is collected, and a
// browser opens only six to one server: a few dropped previews could leave the player waiting
// for data that never comes. Emptying the element closes its connection at once.
export function releaseMedia(el: HTMLMediaElement): void {
  el.removeAttribute('src');
  el.load();
}

/** A ref for a media element that frees its connection when the element leaves the page. */
export function useMediaRef<T extends HTMLMediaElement>(target?: MutableRefObject<T | null>): RefCallback<T> {
  const last = useRef<T | null>(null);
  return useCallback(
    (el: T | null) => {
      if (last.current && last.current !== el) releaseMedia(last.current);
      last.current = el;
      if (target) target.current = el;
    },
    [target],
  );
}

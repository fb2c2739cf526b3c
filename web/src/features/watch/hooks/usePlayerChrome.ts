import { useCallback, useEffect, useLayoutEffect, useRef, useState, type PointerEvent as ReactPointerEvent, type RefObject } from 'react';
import { toast } from '@/components/ui/toasts';

// A short text in the middle of the picture for key presses without a visible control.
export function useFlash(): [string | null, (text: string) => void] {
  const [flash, setFlash] = useState<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const say = (text: string) => {
    setFlash(text);
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => setFlash(null), 700);
  };
  return [flash, say];
}

// Controls hide after the idle time while playing; hide() clears them at once (a tap on a phone).
export function useIdle(hideMs: number): [boolean, () => void, () => void] {
  const [idle, setIdle] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const wake = useCallback(() => {
    setIdle(false);
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => setIdle(true), Math.max(500, hideMs));
  }, [hideMs]);
  const hide = useCallback(() => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
    setIdle(true);
  }, []);
  useEffect(
    () => () => {
      if (timer.current) clearTimeout(timer.current);
    },
    [],
  );
  return [idle, wake, hide];
}

const DOUBLE_TAP_MS = 350;
export const TAP_SEEK_S = 10;

// Touch on the picture: a tap shows or hides the controls, a double tap on the left or right
// third seeks. Mouse clicks keep their desktop meaning (handled by the caller).
export function useTaps(onTap: () => void, onSeek: (delta: number) => void) {
  const last = useRef<{ t: number; zone: number } | null>(null);
  return (e: ReactPointerEvent<HTMLElement>) => {
    if (e.pointerType !== 'touch') return;
    const r = e.currentTarget.getBoundingClientRect();
    const x = (e.clientX - r.left) / r.width;
    const zone = x < 1 / 3 ? -1 : x > 2 / 3 ? 1 : 0;
    const prev = last.current;
    if (prev && zone !== 0 && prev.zone === zone && e.timeStamp - prev.t < DOUBLE_TAP_MS) {
      last.current = null;
      onSeek(zone * TAP_SEEK_S);
      return;
    }
    last.current = { t: e.timeStamp, zone };
    onTap();
  };
}

// Whether the player box fills the screen, and the way in and out.
export function useFullscreen(box: RefObject<HTMLElement>): [boolean, () => void] {
  const [fullscreen, setFullscreen] = useState(false);
  const toggle = () => {
    if (document.fullscreenElement) void document.exitFullscreen().catch(() => {});
    else void box.current?.requestFullscreen?.().catch(() => toast('Full screen is not available here'));
  };
  useEffect(() => {
    const on = () => setFullscreen(document.fullscreenElement === box.current);
    document.addEventListener('fullscreenchange', on);
    return () => document.removeEventListener('fullscreenchange', on);
  }, [box]);
  return [fullscreen, toggle];
}

export function togglePip(el: HTMLVideoElement | null): void {
  if (!el) return;
  if (document.pictureInPictureElement) void document.exitPictureInPicture().catch(() => {});
  else if (document.pictureInPictureEnabled) void el.requestPictureInPicture().catch(() => toast('Picture in picture is not available here'));
  else toast('Picture in picture is not available here');
}

// The height the control bar covers, as --controls-h on the player box, so what is drawn over
// the picture (subtitles) can stay above it at every width and in full screen.
export function useControlsHeight(box: RefObject<HTMLElement>, controls: RefObject<HTMLElement>): void {
  useLayoutEffect(() => {
    const el = controls.current;
    if (!el) return;
    const read = () => {
      // The scrim above the buttons is padding; the text may sit over it.
      const pad = parseFloat(getComputedStyle(el).paddingTop) || 0;
      box.current?.style.setProperty('--controls-h', `${Math.max(0, el.offsetHeight - pad)}px`);
    };
    read();
    const ro = new ResizeObserver(read);
    ro.observe(el);
    return () => ro.disconnect();
  }, [box, controls]);
}

import { useEffect, useRef } from 'react';
import { beaconWatch, sendWatch } from '../api';
import { WatchTracker } from '../lib/watchReport';

export const REPORT_EVERY_MS = 15_000;
export const REPORT_AFTER_SEEK_MS = 2_000;

export interface WatchReporter {
  // The player's clock moved.
  time(t: number, rate: number): void;
  // The viewer jumped (recorded) or the player moved itself (not recorded).
  seek(t: number, user: boolean): void;
  // Playing again after the end.
  restart(t: number): void;
  // Sends what was collected now (pause, end).
  flush(): void;
}

// Collects what is played of one video and reports it: the first play after 5 s, every 15 s
// while playing, 2 s after the last seek, on pause and at the end, and as a beacon when the
// page is hidden or closed.
export function useWatchReports(id: string, video: () => HTMLVideoElement | null): WatchReporter {
  const tracker = useRef(new WatchTracker(0));
  const seekTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const api = useRef<WatchReporter | null>(null);

  useEffect(() => {
    const tr = new WatchTracker(video()?.currentTime ?? 0);
    tracker.current = tr;
    // The element is gone by the time the screen's effects are cleaned up: keep the last time.
    let last = 0;
    const position = () => {
      const v = video();
      if (v) last = v.currentTime;
      return last;
    };
    const send = (beacon = false) => {
      const r = tr.take(position());
      if (!r) return;
      if (beacon) beaconWatch(id, r);
      else void sendWatch(id, r).catch(() => {});
    };
    api.current = {
      time: (t, rate) => {
        last = t;
        if (tr.step(t, rate)) send();
      },
      seek: (t, user) => {
        last = t;
        if (!user) {
          tr.jump(t);
          return;
        }
        tr.seek(t);
        if (seekTimer.current) clearTimeout(seekTimer.current);
        seekTimer.current = setTimeout(() => {
          seekTimer.current = null;
          send();
        }, REPORT_AFTER_SEEK_MS);
      },
      restart: (t) => tr.restart(t),
      flush: () => send(),
    };
    const every = setInterval(() => {
      const v = video();
      if (v && !v.paused) send();
    }, REPORT_EVERY_MS);
    const onHidden = () => {
      if (document.visibilityState === 'hidden') send(true);
    };
    const onPageHide = () => send(true);
    document.addEventListener('visibilitychange', onHidden);
    window.addEventListener('pagehide', onPageHide);
    return () => {
      clearInterval(every);
      if (seekTimer.current) clearTimeout(seekTimer.current);
      seekTimer.current = null;
      document.removeEventListener('visibilitychange', onHidden);
      window.removeEventListener('pagehide', onPageHide);
      // Leaving this video inside the app: what is left goes out while the page lives on.
      send(true);
      api.current = null;
    };
  }, [id, video]);

  return {
    time: (t, r) => api.current?.time(t, r),
    seek: (t, u) => api.current?.seek(t, u),
    restart: (t) => api.current?.restart(t),
    flush: () => api.current?.flush(),
  };
}

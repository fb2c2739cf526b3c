import { startTransition, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type SyntheticEvent } from 'react';
import { videoUrl } from '@/components/video/media';
import { useMediaRef } from '@/lib/media';
import type { Prefs } from '@/lib/prefs';
import type { VideoFull } from '../api';
import { useWatchReports } from './useWatchReports';

// Where a partly watched video starts: its last position, unless it was watched to the end
// (the same rule the server uses to call a video finished).
export function resumeAt(lastPosition: number | null, duration: number | null): number | null {
  if (!lastPosition || lastPosition < 3 || !duration) return null;
  if (lastPosition >= duration - Math.min(30, duration * 0.05)) return null;
  return lastPosition;
}

export const introEndOf = (v: VideoFull) => v.intro_end ?? v.intro_suggested ?? null;

export type Loop = [number | null, number | null];

// The video element's life: where it starts, its clock, volume and speed, the A–B loop, errors
// and retries, and what it tells the watch report.
export function usePlayback(v: VideoFull, startAt: number | null, onEnded: () => void, prefs: Prefs, setPrefs: (p: Partial<Prefs>) => void) {
  const videoRef = useRef<HTMLVideoElement | null>(null);
  const mediaRef = useMediaRef(videoRef);
  const [playing, setPlaying] = useState(false);
  const [time, setTime] = useState(0);
  const [dur, setDur] = useState(v.duration ?? 0);
  const [buffered, setBuffered] = useState(0);
  const [rate, setRate] = useState(1);
  const [loop, setLoop] = useState<Loop>([null, null]);
  const [repeat, setRepeat] = useState(false);
  const [error, setError] = useState<{ code: number } | null>(null);
  const [attempt, setAttempt] = useState(0);
  // Whether starting by itself worked; browsers may refuse sound without a click first.
  const [autoplay, setAutoplay] = useState<'pending' | 'started' | 'blocked'>('pending');
  const getVideo = useCallback(() => videoRef.current, []);
  const reports = useWatchReports(v.id, getVideo);
  const ended = useRef(false);
  const resumeTo = useRef<number | null>(null);

  const introEnd = introEndOf(v);
  const src = useMemo(() => videoUrl(v), [v.id, v.v.file]); // eslint-disable-line react-hooks/exhaustive-deps

  const seekTo = useCallback(
    (t: number, user: boolean) => {
      const el = videoRef.current;
      if (!el) return;
      const d = el.duration || dur;
      const to = Math.max(0, Math.min(Number.isFinite(d) && d > 0 ? d - 0.05 : t, t));
      el.currentTime = to;
      reports.seek(to, user);
      // The controls follow without holding up the main thread, which delivers the new frame.
      startTransition(() => setTime(to));
    },
    [dur, reports],
  );

  const play = () => void videoRef.current?.play().catch(() => {});
  const toggle = () => {
    const el = videoRef.current;
    if (!el) return;
    if (el.paused) play();
    else el.pause();
  };
  const restart = () => {
    reports.restart(0);
    seekTo(0, false);
    play();
  };

  // Start position: the address's "t", else the resume point; then the intro skip. Set before
  // the browser can deliver a media event: a video it already holds may report its metadata
  // (and a refused start) right after the element is made, and a late reset would then undo it.
  useLayoutEffect(() => {
    const from = startAt ?? (prefs.resumePlayback ? resumeAt(v.last_position, v.duration) : null);
    resumeTo.current = from;
    ended.current = false;
    loaded.current = null;
    setAutoplay('pending');
    setLoop([null, null]);
    setError(null);
    // Only when the video changes, not when its record refreshes.
  }, [v.id]); // eslint-disable-line react-hooks/exhaustive-deps

  // A video the browser already holds can report its metadata while the page is still being
  // put together, before React listens: such a report is lost, so it is looked for here.
  useLayoutEffect(() => {
    const el = videoRef.current;
    if (el && el.readyState >= HTMLMediaElement.HAVE_METADATA) takeUp(el);
  }, [v.id, attempt]); // eslint-disable-line react-hooks/exhaustive-deps

  // The intro end may arrive with the details after playback began.
  useEffect(() => {
    const el = videoRef.current;
    if (prefs.autoSkipIntro && introEnd && el && el.readyState >= 1 && el.currentTime < Math.min(2, introEnd)) seekTo(introEnd, false);
  }, [introEnd]); // eslint-disable-line react-hooks/exhaustive-deps

  useEffect(() => {
    if (videoRef.current) videoRef.current.loop = repeat;
  }, [repeat]);

  // Handlers read the element from the event: a late media event can reach them after the
  // element left the page and its ref was cleared.
  // The element whose metadata was taken up; a second report of the same load is ignored.
  const loaded = useRef<HTMLVideoElement | null>(null);
  const onLoaded = (e: SyntheticEvent<HTMLVideoElement>) => takeUp(e.currentTarget);
  const takeUp = (el: HTMLVideoElement) => {
    if (loaded.current === el) return;
    loaded.current = el;
    setDur(el.duration || v.duration || 0);
    el.volume = prefs.volume;
    el.muted = prefs.muted;
    const r = prefs.rememberSpeed ? prefs.playbackRate : prefs.defaultSpeed;
    el.playbackRate = r;
    setRate(r);
    let t = resumeTo.current ?? 0;
    resumeTo.current = null;
    if (prefs.autoSkipIntro && introEnd && t < introEnd) t = introEnd;
    if (t > 0) seekTo(t, false);
    el.play().then(
      () => setAutoplay('started'),
      (e: unknown) => setAutoplay((e as Error)?.name === 'NotAllowedError' ? 'blocked' : 'started'),
    );
  };

  const onTime = (e: SyntheticEvent<HTMLVideoElement>) => {
    const el = e.currentTarget;
    const t = el.currentTime;
    startTransition(() => setTime(t));
    if (!el.seeking) reports.time(t, el.playbackRate);
    if (loop[0] !== null && loop[1] !== null && loop[1] > loop[0] && t >= loop[1]) seekTo(loop[0], false);
    if (el.buffered.length) setBuffered(el.buffered.end(el.buffered.length - 1));
  };

  const onPlay = () => {
    setPlaying(true);
    setAutoplay('started');
    if (ended.current) {
      ended.current = false;
      reports.restart(videoRef.current?.currentTime ?? 0);
    }
  };
  const onPause = () => {
    setPlaying(false);
    if (!videoRef.current?.ended) reports.flush();
  };
  const onEnd = () => {
    setPlaying(false);
    ended.current = true;
    reports.flush();
    onEnded();
  };

  // What the <video> element is given.
  const media = {
    onLoadedMetadata: onLoaded,
    onDurationChange: () => setDur(videoRef.current?.duration || v.duration || 0),
    onTimeUpdate: onTime,
    onProgress: () => {
      const el = videoRef.current;
      if (el?.buffered.length) setBuffered(el.buffered.end(el.buffered.length - 1));
    },
    onPlay,
    onPause,
    onEnded: onEnd,
    onError: () => setError({ code: videoRef.current?.error?.code ?? 0 }),
  };

  const setVolume = (vol: number) => {
    const el = videoRef.current;
    const x = Math.max(0, Math.min(1, Math.round(vol * 100) / 100));
    if (el) {
      el.volume = x;
      el.muted = x === 0 ? el.muted : false;
    }
    setPrefs({ volume: x, muted: x === 0 ? prefs.muted : false });
    return x;
  };
  const setMuted = (m: boolean) => {
    if (videoRef.current) videoRef.current.muted = m;
    setPrefs({ muted: m });
  };
  const setSpeed = (r: number) => {
    if (videoRef.current) videoRef.current.playbackRate = r;
    setRate(r);
    if (prefs.rememberSpeed) setPrefs({ playbackRate: r });
  };

  const skipIntro = () => {
    if (introEnd && (videoRef.current?.currentTime ?? 0) < introEnd) seekTo(introEnd, true);
  };
  const frameStep = (dir: -1 | 1) => {
    const el = videoRef.current;
    if (!el) return;
    if (!el.paused) el.pause();
    seekTo(el.currentTime + dir / (v.fps && v.fps > 0 ? v.fps : 25), false);
  };

  const retry = () => {
    resumeTo.current = videoRef.current?.currentTime || time || null;
    setError(null);
    setAttempt((a) => a + 1);
  };

  return {
    videoRef,
    mediaRef,
    // A retry mounts a new element.
    attempt,
    src,
    media,
    playing,
    time,
    dur,
    buffered,
    rate,
    loop,
    setLoop,
    repeat,
    setRepeat,
    error,
    autoplay,
    introEnd,
    seekTo,
    play,
    toggle,
    restart,
    setVolume,
    setMuted,
    setSpeed,
    skipIntro,
    frameStep,
    retry,
  };
}

export type Playback = ReturnType<typeof usePlayback>;

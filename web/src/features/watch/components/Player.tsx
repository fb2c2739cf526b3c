import {
  Expand,
  FastForward,
  Keyboard,
  Lightbulb,
  LightbulbOff,
  Maximize,
  Minimize,
  Pause,
  PictureInPicture2,
  Play,
  RectangleHorizontal,
  Repeat1,
  RotateCcw,
  Shrink,
  SkipBack,
  SkipForward,
  TriangleAlert,
  Volume2,
  VolumeX,
} from 'lucide-react';
import { useCallback, useEffect, useMemo, useRef, useState, type MutableRefObject, type ReactNode, type SyntheticEvent } from 'react';
import { Link } from 'react-router-dom';
import { videoUrl } from '@/components/video/media';
import { Dialog } from '@/components/ui/Dialog';
import { Popover } from '@/components/ui/Popover';
import { toast } from '@/components/ui/toasts';
import { duration as fmt } from '@/lib/format';
import { usePrefs } from '@/lib/prefs';
import { posterUrl, spriteUrl, type VideoFull } from '../api';
import { useWatchReports } from '../hooks/useWatchReports';
import { KEY_HELP, SPEEDS, actionFor, belongsToTarget, nextSpeed, type PlayerAction } from '../lib/keys';
import { Timeline } from './Timeline';

export interface PlayerHandle {
  time(): number;
  duration(): number;
  // A seek the viewer asked for (recorded in the watch report).
  seek(t: number): void;
  restart(): void;
  pause(): void;
}

export interface PlayerProps {
  v: VideoFull;
  startAt: number | null;
  handle: MutableRefObject<PlayerHandle | null>;
  hasNext: boolean;
  hasPrevious: boolean;
  onNext(): void;
  onPrevious(): void;
  onEnded(): void;
  preloadSrc: string | null;
  overlay?: ReactNode;
}

// Where a partly watched video starts: its last position, unless it was watched to the end
// (the same rule the server uses to call a video finished).
export function resumeAt(lastPosition: number | null, duration: number | null): number | null {
  if (!lastPosition || lastPosition < 3 || !duration) return null;
  if (lastPosition >= duration - Math.min(30, duration * 0.05)) return null;
  return lastPosition;
}

const introEndOf = (v: VideoFull) => v.intro_end ?? v.intro_suggested ?? null;

export function Player({ v, startAt, handle, hasNext, hasPrevious, onNext, onPrevious, onEnded, preloadSrc, overlay }: PlayerProps) {
  const prefs = usePrefs();
  const setPrefs = usePrefs((s) => s.set);
  const videoRef = useRef<HTMLVideoElement>(null);
  const boxRef = useRef<HTMLDivElement>(null);
  const [playing, setPlaying] = useState(false);
  const [time, setTime] = useState(0);
  const [dur, setDur] = useState(v.duration ?? 0);
  const [buffered, setBuffered] = useState(0);
  const [rate, setRate] = useState(1);
  const [loop, setLoop] = useState<[number | null, number | null]>([null, null]);
  const [repeat, setRepeat] = useState(false);
  const [fill, setFill] = useState(false);
  const [fullscreen, setFullscreen] = useState(false);
  const [help, setHelp] = useState(false);
  const [idle, setIdle] = useState(false);
  const [error, setError] = useState<{ code: number } | null>(null);
  const [attempt, setAttempt] = useState(0);
  const [flash, setFlash] = useState<string | null>(null);
  // Whether starting by itself worked; browsers may refuse sound without a click first.
  const [autoplay, setAutoplay] = useState<'pending' | 'started' | 'blocked'>('pending');
  const getVideo = useCallback(() => videoRef.current, []);
  const reports = useWatchReports(v.id, getVideo);
  const ended = useRef(false);
  const resumeTo = useRef<number | null>(null);

  const introEnd = introEndOf(v);
  const src = useMemo(() => videoUrl(v), [v.id, v.v.file]); // eslint-disable-line react-hooks/exhaustive-deps

  // A short text in the middle of the picture for key presses without a visible control.
  const flashTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const say = (text: string) => {
    setFlash(text);
    if (flashTimer.current) clearTimeout(flashTimer.current);
    flashTimer.current = setTimeout(() => setFlash(null), 700);
  };

  const seekTo = useCallback(
    (t: number, user: boolean) => {
      const el = videoRef.current;
      if (!el) return;
      const d = el.duration || dur;
      const to = Math.max(0, Math.min(Number.isFinite(d) && d > 0 ? d - 0.05 : t, t));
      reports.seek(to, user);
      el.currentTime = to;
      setTime(to);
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

  handle.current = {
    time: () => videoRef.current?.currentTime ?? 0,
    duration: () => videoRef.current?.duration || dur,
    seek: (t) => seekTo(t, true),
    restart: () => {
      reports.restart(0);
      seekTo(0, false);
      play();
    },
    pause: () => videoRef.current?.pause(),
  };

  // Start position: the address's "t", else the resume point; then the intro skip.
  useEffect(() => {
    const from = startAt ?? (prefs.resumePlayback ? resumeAt(v.last_position, v.duration) : null);
    resumeTo.current = from;
    ended.current = false;
    setAutoplay('pending');
    setLoop([null, null]);
    setError(null);
    // Only when the video changes, not when its record refreshes.
  }, [v.id]); // eslint-disable-line react-hooks/exhaustive-deps

  // The intro end may arrive with the details after playback began.
  useEffect(() => {
    const el = videoRef.current;
    if (prefs.autoSkipIntro && introEnd && el && el.readyState >= 1 && el.currentTime < Math.min(2, introEnd)) seekTo(introEnd, false);
  }, [introEnd]); // eslint-disable-line react-hooks/exhaustive-deps

  // Handlers read the element from the event: a late media event can reach them after the
  // element left the page and its ref was cleared.
  const onLoaded = (e: SyntheticEvent<HTMLVideoElement>) => {
    const el = e.currentTarget;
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
    setTime(t);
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

  // Controls hide after the idle time while playing.
  const idleTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const wake = useCallback(() => {
    setIdle(false);
    if (idleTimer.current) clearTimeout(idleTimer.current);
    idleTimer.current = setTimeout(() => setIdle(true), Math.max(500, prefs.controlsHideMs));
  }, [prefs.controlsHideMs]);
  useEffect(() => () => {
    if (idleTimer.current) clearTimeout(idleTimer.current);
  }, []);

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
    say(`${r}×`);
  };

  const toggleFullscreen = () => {
    if (document.fullscreenElement) void document.exitFullscreen().catch(() => {});
    else void boxRef.current?.requestFullscreen?.().catch(() => toast('Full screen is not available here'));
  };
  useEffect(() => {
    const on = () => setFullscreen(document.fullscreenElement === boxRef.current);
    document.addEventListener('fullscreenchange', on);
    return () => document.removeEventListener('fullscreenchange', on);
  }, []);
  const togglePip = () => {
    const el = videoRef.current;
    if (!el) return;
    if (document.pictureInPictureElement) void document.exitPictureInPicture().catch(() => {});
    else if (document.pictureInPictureEnabled) void el.requestPictureInPicture().catch(() => toast('Picture in picture is not available here'));
    else toast('Picture in picture is not available here');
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

  const run = (a: PlayerAction) => {
    const el = videoRef.current;
    switch (a.kind) {
      case 'toggle':
        toggle();
        break;
      case 'seek': {
        if (!el) break;
        const step = a.by === 'jump' ? prefs.jumpStep : prefs.seekStep;
        seekTo(el.currentTime + a.dir * step, true);
        say(`${a.dir > 0 ? '+' : '−'}${step} s`);
        break;
      }
      case 'volume': {
        const x = setVolume((el?.volume ?? prefs.volume) + a.dir * 0.05);
        say(`Volume ${Math.round(x * 100)}%`);
        break;
      }
      case 'mute':
        setMuted(!(el?.muted ?? prefs.muted));
        break;
      case 'fullscreen':
        toggleFullscreen();
        break;
      case 'fill':
        setFill((f) => !f);
        break;
      case 'pip':
        togglePip();
        break;
      case 'theater':
        setPrefs({ theater: !prefs.theater });
        break;
      case 'lights':
        setPrefs({ lightsOff: !prefs.lightsOff });
        break;
      case 'percent':
        if (el && (el.duration || dur)) seekTo(((el.duration || dur) * a.value) / 100, true);
        break;
      case 'frame':
        frameStep(a.dir);
        break;
      case 'speed':
        setSpeed(nextSpeed(el?.playbackRate ?? rate, a.dir));
        break;
      case 'loopStart':
        if (el) {
          const t = el.currentTime;
          setLoop(([, b]) => [t, b !== null && b > t ? b : null]);
          say(`Loop from ${fmt(t)}`);
        }
        break;
      case 'loopEnd':
        if (el) {
          const t = el.currentTime;
          setLoop(([a0]) => [a0 ?? 0, t > (a0 ?? 0) ? t : null]);
          say(`Loop to ${fmt(t)}`);
        }
        break;
      case 'loopClear':
        setLoop([null, null]);
        say('Loop cleared');
        break;
      case 'repeat':
        setRepeat((r) => {
          say(r ? 'Repeat off' : 'Repeat on');
          return !r;
        });
        break;
      case 'skipIntro':
        skipIntro();
        break;
      case 'next':
        if (hasNext) onNext();
        break;
      case 'previous':
        if (hasPrevious) onPrevious();
        break;
      case 'escape':
        if (fill) setFill(false);
        break;
      case 'help':
        setHelp((h) => !h);
        break;
    }
  };
  const runRef = useRef(run);
  runRef.current = run;

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.defaultPrevented) return;
      const t = e.target as HTMLElement | null;
      if (t && belongsToTarget(e.key, t.tagName ?? '', t.getAttribute?.('role') ?? null, !!t.isContentEditable)) return;
      // An open dialog (the key help too) keeps its keys; Escape closes it.
      if (document.querySelector('dialog[open]')) return;
      const a = actionFor(e);
      if (!a) return;
      e.preventDefault();
      wake();
      runRef.current(a);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [wake]);

  useEffect(() => {
    if (videoRef.current) videoRef.current.loop = repeat;
  }, [repeat]);

  // Media keys and the system's now-playing controls.
  const privateTitles = prefs.privateTitles;
  useEffect(() => {
    const ms = navigator.mediaSession;
    if (!ms) return;
    if (!privateTitles && !v.locked && typeof MediaMetadata !== 'undefined') {
      ms.metadata = new MediaMetadata({
        title: v.title,
        artist: 'zv',
        artwork: [{ src: posterUrl(v), type: 'image/jpeg' }],
      });
    } else {
      ms.metadata = null;
    }
    const set = (a: MediaSessionAction, fn: MediaSessionActionHandler | null) => {
      try {
        ms.setActionHandler(a, fn);
      } catch {
        // this browser does not know the action
      }
    };
    set('play', () => play());
    set('pause', () => videoRef.current?.pause());
    set('seekbackward', (d) => handle.current?.seek((videoRef.current?.currentTime ?? 0) - (d.seekOffset ?? prefs.seekStep)));
    set('seekforward', (d) => handle.current?.seek((videoRef.current?.currentTime ?? 0) + (d.seekOffset ?? prefs.seekStep)));
    set('seekto', (d) => d.seekTime != null && handle.current?.seek(d.seekTime));
    set('previoustrack', hasPrevious ? () => onPrevious() : null);
    set('nexttrack', hasNext ? () => onNext() : null);
    return () => {
      ms.metadata = null;
      for (const a of ['play', 'pause', 'seekbackward', 'seekforward', 'seekto', 'previoustrack', 'nexttrack'] as MediaSessionAction[]) set(a, null);
    };
  }, [v.id, v.title, v.locked, v.v.thumb, privateTitles, hasNext, hasPrevious, onNext, onPrevious, prefs.seekStep, handle]); // eslint-disable-line react-hooks/exhaustive-deps

  const errorText = (code: number) =>
    code === 3 || code === 4 ? "The browser can't decode this file." : code === 2 ? 'The network failed while loading the video.' : 'Playback stopped with an error.';

  const retry = () => {
    resumeTo.current = videoRef.current?.currentTime || time || null;
    setError(null);
    setAttempt((a) => a + 1);
  };

  const showIntro = !!introEnd && time < introEnd - 0.5 && time >= 0 && !error;
  const heat = prefs.showHeatmap && v.heat.length === 100 ? v.heat : null;
  const sprite = useMemo(() => (v.sprite && v.v.sprite > 0 ? { meta: v.sprite, url: spriteUrl(v) } : null), [v]);

  return (
    <>
      {prefs.lightsOff && <div className="lights-off" aria-hidden onClick={() => setPrefs({ lightsOff: false })} />}
      <div
        ref={boxRef}
        className={`player${fill ? ' is-fill' : ''}${idle && playing ? ' is-idle' : ''}${prefs.lightsOff ? ' is-lit' : ''}`}
        onPointerMove={wake}
        onPointerDown={wake}
        data-state={playing ? 'playing' : 'paused'}
        data-autoplay={autoplay}
      >
        {/* eslint-disable-next-line jsx-a11y/media-has-caption -- library videos come without caption tracks (imports drop subtitle streams) */}
        <video
          key={attempt}
          ref={videoRef}
          className="player-video"
          src={src}
          playsInline
          preload="auto"
          onLoadedMetadata={onLoaded}
          onDurationChange={() => setDur(videoRef.current?.duration || v.duration || 0)}
          onTimeUpdate={onTime}
          onProgress={() => {
            const el = videoRef.current;
            if (el?.buffered.length) setBuffered(el.buffered.end(el.buffered.length - 1));
          }}
          onPlay={onPlay}
          onPause={onPause}
          onEnded={onEnd}
          onError={() => setError({ code: videoRef.current?.error?.code ?? 0 })}
          onClick={toggle}
          onDoubleClick={toggleFullscreen}
        />
        {preloadSrc && <video className="sr-only" src={preloadSrc} preload="auto" muted aria-hidden tabIndex={-1} />}
        {flash && (
          <div className="player-flash" role="status">
            {flash}
          </div>
        )}
        {error && (
          <div className="player-error" role="alert">
            <TriangleAlert size={32} aria-hidden />
            <p className="player-error-title">This video can't be played</p>
            <p>{errorText(error.code)}</p>
            {(error.code === 3 || error.code === 4) && (
              <p>
                Re-encoding it from the <Link to={`/edit/${v.id}`}>editor</Link> usually makes it playable.
              </p>
            )}
            <button type="button" className="btn btn-primary" onClick={retry}>
              <RotateCcw size={16} aria-hidden /> Try again
            </button>
          </div>
        )}
        {autoplay === 'blocked' && !playing && !error && (
          <button type="button" className="player-start" aria-label="Start playing" onClick={play}>
            <Play size={40} aria-hidden />
          </button>
        )}
        {showIntro && (
          <button type="button" className="btn player-intro" onClick={skipIntro}>
            <FastForward size={16} aria-hidden /> Skip intro
          </button>
        )}
        {overlay}
        <div className="player-controls" onPointerDown={(e) => e.stopPropagation()}>
          <Timeline time={time} duration={dur} buffered={buffered} chapters={v.chapters} heat={heat} sprite={sprite} loop={loop} onSeek={(t) => seekTo(t, true)} />
          <div className="player-bar">
            <button type="button" className="pbtn" aria-label="Previous video" disabled={!hasPrevious} onClick={onPrevious}>
              <SkipBack size={18} aria-hidden />
            </button>
            <button type="button" className="pbtn" aria-label={playing ? 'Pause' : 'Play'} onClick={toggle}>
              {playing ? <Pause size={20} aria-hidden /> : <Play size={20} aria-hidden />}
            </button>
            <button type="button" className="pbtn" aria-label="Next video" disabled={!hasNext} onClick={onNext}>
              <SkipForward size={18} aria-hidden />
            </button>
            <button type="button" className="pbtn" aria-label={prefs.muted ? 'Unmute' : 'Mute'} onClick={() => setMuted(!prefs.muted)}>
              {prefs.muted || prefs.volume === 0 ? <VolumeX size={18} aria-hidden /> : <Volume2 size={18} aria-hidden />}
            </button>
            <input
              type="range"
              className="player-volume hide-sm"
              aria-label="Volume"
              min={0}
              max={1}
              step={0.05}
              value={prefs.muted ? 0 : prefs.volume}
              onChange={(e) => setVolume(Number(e.target.value))}
            />
            <span className="player-time tabular" aria-label="Time">
              {fmt(time)} / {fmt(dur)}
            </span>
            <span className="player-spacer" />
            {loop[0] !== null && (
              <button type="button" className="pbtn pbtn-text tabular" onClick={() => setLoop([null, null])}>
                <span className="sr-only">Clear loop </span>A–B {fmt(loop[0])}–{loop[1] !== null ? fmt(loop[1]) : '…'}
              </button>
            )}
            <Popover label={`Speed ${rate}×`} className="pbtn pbtn-text tabular" button={<>{rate}×</>} align="end">
              {(close) => (
                <div className="menu" role="radiogroup" aria-label="Playback speed">
                  {SPEEDS.map((s) => (
                    <button
                      key={s}
                      type="button"
                      role="radio"
                      aria-checked={s === rate}
                      className="menu-item tabular"
                      onClick={() => {
                        setSpeed(s);
                        close();
                      }}
                    >
                      {s}×
                    </button>
                  ))}
                </div>
              )}
            </Popover>
            <button type="button" className="pbtn hide-sm" aria-label="Repeat video" aria-pressed={repeat} onClick={() => setRepeat((r) => !r)}>
              <Repeat1 size={18} aria-hidden />
            </button>
            <button type="button" className="pbtn hide-sm" aria-label="Keyboard shortcuts" onClick={() => setHelp(true)}>
              <Keyboard size={18} aria-hidden />
            </button>
            <button type="button" className="pbtn hide-sm" aria-label="Picture in picture" onClick={togglePip}>
              <PictureInPicture2 size={18} aria-hidden />
            </button>
            <button type="button" className="pbtn hide-sm" aria-label="Theater" aria-pressed={prefs.theater} onClick={() => setPrefs({ theater: !prefs.theater })}>
              <RectangleHorizontal size={18} aria-hidden />
            </button>
            <button type="button" className="pbtn hide-sm" aria-label="Lights off" aria-pressed={prefs.lightsOff} onClick={() => setPrefs({ lightsOff: !prefs.lightsOff })}>
              {prefs.lightsOff ? <LightbulbOff size={18} aria-hidden /> : <Lightbulb size={18} aria-hidden />}
            </button>
            <button type="button" className="pbtn hide-sm" aria-label="Fill the window" aria-pressed={fill} onClick={() => setFill((f) => !f)}>
              {fill ? <Shrink size={18} aria-hidden /> : <Expand size={18} aria-hidden />}
            </button>
            <button type="button" className="pbtn" aria-label={fullscreen ? 'Leave full screen' : 'Full screen'} onClick={toggleFullscreen}>
              {fullscreen ? <Minimize size={18} aria-hidden /> : <Maximize size={18} aria-hidden />}
            </button>
          </div>
        </div>
      </div>
      <Dialog open={help} title="Keyboard shortcuts" onClose={() => setHelp(false)} footer={<button type="button" className="btn btn-primary" onClick={() => setHelp(false)}>Close</button>}>
        <table className="keys">
          <tbody>
            {KEY_HELP.map(([k, what]) => (
              <tr key={k}>
                <th scope="row">
                  <kbd>{k}</kbd>
                </th>
                <td>{what}</td>
              </tr>
            ))}
          </tbody>
        </table>
      </Dialog>
    </>
  );
}

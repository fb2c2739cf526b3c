import { Pause, Play } from 'lucide-react';
import { useEffect, useMemo, useRef, useState, type CSSProperties, type MutableRefObject, type PointerEvent as ReactPointerEvent, type ReactNode } from 'react';
import { useMediaRef } from '@/lib/media';
import { usePrefs } from '@/lib/prefs';
import { spriteUrl, type VideoFull } from '../api';
import { useMediaSession } from '../hooks/useMediaSession';
import { usePlayback } from '../hooks/usePlayback';
import { useControlsHeight, useFlash, useFullscreen, useIdle, useTaps, togglePip } from '../hooks/usePlayerChrome';
import { usePlayerKeys } from '../hooks/usePlayerKeys';
import { useSubtitles } from '../hooks/useSubtitles';
import { PlayerBar } from './PlayerBar';
import { KeysDialog, PlayerError, SkipIntroButton, StartButton } from './PlayerPanels';
import { CueOverlay } from './Subtitles';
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

export function Player({ v, startAt, handle, hasNext, hasPrevious, onNext, onPrevious, onEnded, preloadSrc, overlay }: PlayerProps) {
  const prefs = usePrefs();
  const setPrefs = usePrefs((s) => s.set);
  const boxRef = useRef<HTMLDivElement>(null);
  const preloadRef = useMediaRef<HTMLVideoElement>();
  const [fill, setFill] = useState(false);
  const [help, setHelp] = useState(false);
  const pb = usePlayback(v, startAt, onEnded, prefs, setPrefs);
  const { videoRef, playing, time, error } = pb;
  const subs = useSubtitles(v, videoRef, pb.attempt, prefs, setPrefs);
  const controlsRef = useRef<HTMLDivElement>(null);
  useControlsHeight(boxRef, controlsRef);
  const [flash, say] = useFlash();
  const [idle, wake, hide] = useIdle(prefs.controlsHideMs);
  // The idle timer runs from the start of playback, not only from the first pointer movement.
  useEffect(() => {
    if (playing) wake();
  }, [playing, wake]);
  const pointer = useRef('mouse');
  const notePointer = (e: ReactPointerEvent) => {
    pointer.current = e.pointerType;
    if (e.pointerType !== 'touch') wake();
  };
  const onTouchUp = useTaps(
    () => (idle && playing ? wake() : playing ? hide() : wake()),
    (delta) => {
      pb.seekTo(Math.max(0, (videoRef.current?.currentTime ?? 0) + delta), true);
      say(delta > 0 ? `+${delta} s` : `−${-delta} s`);
    },
  );
  const [fullscreen, toggleFullscreen] = useFullscreen(boxRef);
  const pip = () => togglePip(videoRef.current);
  const changeSpeed = (r: number) => {
    pb.setSpeed(r);
    say(`${r}×`);
  };

  handle.current = {
    time: () => videoRef.current?.currentTime ?? 0,
    duration: () => videoRef.current?.duration || pb.dur,
    seek: (t) => pb.seekTo(t, true),
    restart: pb.restart,
    pause: () => videoRef.current?.pause(),
  };

  usePlayerKeys({ pb, prefs, setPrefs, say, changeSpeed, toggleSubtitles: () => say(subs.toggle()), toggleFullscreen, togglePip: pip, fill, setFill, setHelp, hasNext, hasPrevious, onNext, onPrevious, wake });
  useMediaSession(v, { video: videoRef, handle, play: pb.play, privateTitles: prefs.privateTitles, seekStep: prefs.seekStep, hasNext, hasPrevious, onNext, onPrevious });

  const showIntro = !!pb.introEnd && time < pb.introEnd - 0.5 && time >= 0 && !error;
  const heat = prefs.showHeatmap && v.heat.length === 100 ? v.heat : null;
  // The stage takes the video's own shape (up to the window's height), so nothing is cut off.
  const stage = { '--ratio': v.width && v.height ? `${v.width} / ${v.height}` : '16 / 9' } as CSSProperties;
  const sprite = useMemo(() => (v.sprite && v.v.sprite > 0 ? { meta: v.sprite, url: spriteUrl(v) } : null), [v]);

  return (
    <>
      {prefs.lightsOff && <div className="lights-off" aria-hidden onClick={() => setPrefs({ lightsOff: false })} />}
      <div
        ref={boxRef}
        className={`player${fill ? ' is-fill' : ''}${idle && playing ? ' is-idle' : ''}${prefs.lightsOff ? ' is-lit' : ''}`}
        style={stage}
        onPointerMove={(e) => e.pointerType !== 'touch' && wake()}
        onPointerDown={notePointer}
        data-state={playing ? 'playing' : 'paused'}
        data-autoplay={pb.autoplay}
      >
        {/* eslint-disable-next-line jsx-a11y/media-has-caption -- a video without subtitle tracks has no captions to offer */}
        <video key={pb.attempt} ref={pb.mediaRef} className="player-video" src={pb.src} playsInline preload="auto" {...pb.media}
          onPointerUp={onTouchUp}
          onClick={() => pointer.current !== 'touch' && pb.toggle()}
          onDoubleClick={() => pointer.current !== 'touch' && toggleFullscreen()}
        >
          {subs.tracks.map((t) => (
            <track key={t.id} kind="subtitles" src={t.url} srcLang={t.language || undefined} label={t.label || undefined} />
          ))}
        </video>
        {preloadSrc && <video ref={preloadRef} className="sr-only" src={preloadSrc} preload="auto" muted aria-hidden tabIndex={-1} />}
        {/* Under every control drawn over the picture. */}
        {subs.active && <CueOverlay lines={subs.lines} size={prefs.subtitleSize} background={prefs.subtitleBackground} />}
        {flash && (
          <div className="player-flash" role="status">
            {flash}
          </div>
        )}
        {error && <PlayerError code={error.code} id={v.id} onRetry={pb.retry} />}
        {pb.autoplay === 'blocked' && !playing && !error && <StartButton onStart={pb.play} />}
        {showIntro && <SkipIntroButton onSkip={pb.skipIntro} />}
        {overlay}
        {!error && !(pb.autoplay === 'blocked' && !playing) && (
          <div className="player-centre">
            <button type="button" className="pbtn player-centre-btn" aria-label={playing ? 'Pause' : 'Play'} onClick={pb.toggle}>
              {playing ? <Pause size={32} aria-hidden /> : <Play size={32} aria-hidden />}
            </button>
          </div>
        )}
        <div ref={controlsRef} className="player-controls" onPointerDown={(e) => e.stopPropagation()}>
          <Timeline time={time} duration={pb.dur} buffered={pb.buffered} chapters={v.chapters} heat={heat} sprite={sprite} loop={pb.loop} onSeek={(t) => pb.seekTo(t, true)} />
          <PlayerBar
            pb={pb}
            subs={subs}
            prefs={prefs}
            setPrefs={setPrefs}
            changeSpeed={changeSpeed}
            hasNext={hasNext}
            hasPrevious={hasPrevious}
            onNext={onNext}
            onPrevious={onPrevious}
            fill={fill}
            toggleFill={() => setFill((f) => !f)}
            fullscreen={fullscreen}
            toggleFullscreen={toggleFullscreen}
            togglePip={pip}
            showHelp={() => setHelp(true)}
          />
        </div>
      </div>
      <KeysDialog open={help} onClose={() => setHelp(false)} />
    </>
  );
}

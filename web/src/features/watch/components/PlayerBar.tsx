import {
  Expand,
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
  Shrink,
  SkipBack,
  SkipForward,
  Volume2,
  VolumeX,
} from 'lucide-react';
import { Popover } from '@/components/ui/Popover';
import { duration as fmt } from '@/lib/format';
import type { Prefs } from '@/lib/prefs';
import type { Playback } from '../hooks/usePlayback';
import type { Subtitles } from '../hooks/useSubtitles';
import { SPEEDS } from '../lib/keys';
import { SubtitleMenu } from './Subtitles';

export interface PlayerBarProps {
  pb: Playback;
  subs: Subtitles;
  prefs: Prefs;
  setPrefs: (p: Partial<Prefs>) => void;
  changeSpeed: (r: number) => void;
  hasNext: boolean;
  hasPrevious: boolean;
  onNext(): void;
  onPrevious(): void;
  fill: boolean;
  toggleFill: () => void;
  fullscreen: boolean;
  toggleFullscreen: () => void;
  togglePip: () => void;
  showHelp: () => void;
}

// The transport under the picture: play, the queue's neighbours, volume, time, loop, speed and
// subtitles and the ways to show the picture.
export function PlayerBar({ pb, subs, prefs, setPrefs, changeSpeed, hasNext, hasPrevious, onNext, onPrevious, fill, toggleFill, fullscreen, toggleFullscreen, togglePip, showHelp }: PlayerBarProps) {
  const { playing, loop, rate } = pb;
  return (
    <div className="player-bar">
      <button type="button" className="pbtn" aria-label="Previous video" disabled={!hasPrevious} onClick={onPrevious}>
        <SkipBack size={18} aria-hidden />
      </button>
      <button type="button" className="pbtn" aria-label={playing ? 'Pause' : 'Play'} onClick={pb.toggle}>
        {playing ? <Pause size={20} aria-hidden /> : <Play size={20} aria-hidden />}
      </button>
      <button type="button" className="pbtn" aria-label="Next video" disabled={!hasNext} onClick={onNext}>
        <SkipForward size={18} aria-hidden />
      </button>
      <button type="button" className="pbtn" aria-label={prefs.muted ? 'Unmute' : 'Mute'} onClick={() => pb.setMuted(!prefs.muted)}>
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
        onChange={(e) => pb.setVolume(Number(e.target.value))}
      />
      <span className="player-time tabular" aria-label="Time">
        {fmt(pb.time)} / {fmt(pb.dur)}
      </span>
      <span className="player-spacer" />
      {loop[0] !== null && (
        <button type="button" className="pbtn pbtn-text tabular" onClick={() => pb.setLoop([null, null])}>
          <span className="sr-only">Clear loop </span>A–B {fmt(loop[0])}–{loop[1] !== null ? fmt(loop[1]) : '…'}
        </button>
      )}
      {subs.tracks.length > 0 && <SubtitleMenu subs={subs} />}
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
                  changeSpeed(s);
                  close();
                }}
              >
                {s}×
              </button>
            ))}
          </div>
        )}
      </Popover>
      <button type="button" className="pbtn hide-sm" aria-label="Repeat video" aria-pressed={pb.repeat} onClick={() => pb.setRepeat((r) => !r)}>
        <Repeat1 size={18} aria-hidden />
      </button>
      <button type="button" className="pbtn hide-sm" aria-label="Keyboard shortcuts" onClick={showHelp}>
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
      <button type="button" className="pbtn hide-sm" aria-label="Fill the window" aria-pressed={fill} onClick={toggleFill}>
        {fill ? <Shrink size={18} aria-hidden /> : <Expand size={18} aria-hidden />}
      </button>
      <button type="button" className="pbtn" aria-label={fullscreen ? 'Leave full screen' : 'Full screen'} onClick={toggleFullscreen}>
        {fullscreen ? <Minimize size={18} aria-hidden /> : <Maximize size={18} aria-hidden />}
      </button>
    </div>
  );
}

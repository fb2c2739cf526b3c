import { Captions, CaptionsOff } from 'lucide-react';
import { Popover } from '@/components/ui/Popover';
import type { SubtitleBackground, SubtitleSize } from '@/lib/prefs';
import type { Subtitles } from '../hooks/useSubtitles';
import { trackName } from '../lib/subtitles';

// The player bar's subtitles menu: off, or one of the video's tracks.
export function SubtitleMenu({ subs }: { subs: Subtitles }) {
  const { tracks, active, pick } = subs;
  return (
    <Popover label="Subtitles" className="pbtn" button={active ? <Captions size={18} aria-hidden /> : <CaptionsOff size={18} aria-hidden />} align="end">
      {(close) => (
        <div className="menu" role="radiogroup" aria-label="Subtitles">
          {[null, ...tracks].map((t, i) => (
            <button
              key={t?.id ?? 'off'}
              type="button"
              role="radio"
              aria-checked={(t?.id ?? null) === (active?.id ?? null)}
              className="menu-item"
              onClick={() => {
                pick(t);
                close();
              }}
            >
              {t ? trackName(t, i - 1) : 'Off'}
            </button>
          ))}
        </div>
      )}
    </Popover>
  );
}

// The showing cues, drawn as text over the picture. Captions are visual: nothing is announced.
export function CueOverlay({ lines, size, background }: { lines: string[]; size: SubtitleSize; background: SubtitleBackground }) {
  return (
    <div className={`player-cues cue-${size} cue-${background}`} aria-live="off">
      {lines.map((l, i) => (
        <span key={i} className="player-cue">
          {l}
        </span>
      ))}
    </div>
  );
}

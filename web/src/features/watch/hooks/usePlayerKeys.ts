import { useEffect, useRef } from 'react';
import { duration as fmt } from '@/lib/format';
import type { Prefs } from '@/lib/prefs';
import { actionFor, belongsToTarget, nextSpeed, type PlayerAction } from '../lib/keys';
import type { Playback } from './usePlayback';

export interface PlayerKeyTargets {
  pb: Playback;
  prefs: Prefs;
  setPrefs: (p: Partial<Prefs>) => void;
  say: (text: string) => void;
  changeSpeed: (r: number) => void;
  toggleSubtitles: () => void;
  toggleFullscreen: () => void;
  togglePip: () => void;
  fill: boolean;
  setFill: (f: (on: boolean) => boolean) => void;
  setHelp: (f: (on: boolean) => boolean) => void;
  hasNext: boolean;
  hasPrevious: boolean;
  onNext(): void;
  onPrevious(): void;
  // Any key the player takes shows the controls again.
  wake: () => void;
}

// What each player action does.
function runAction(a: PlayerAction, t: PlayerKeyTargets): void {
  const { pb, prefs, setPrefs, say } = t;
  const el = pb.videoRef.current;
  switch (a.kind) {
    case 'toggle':
      pb.toggle();
      break;
    case 'seek': {
      if (!el) break;
      const step = a.by === 'jump' ? prefs.jumpStep : prefs.seekStep;
      pb.seekTo(el.currentTime + a.dir * step, true);
      say(`${a.dir > 0 ? '+' : '−'}${step} s`);
      break;
    }
    case 'volume': {
      const x = pb.setVolume((el?.volume ?? prefs.volume) + a.dir * 0.05);
      say(`Volume ${Math.round(x * 100)}%`);
      break;
    }
    case 'mute':
      pb.setMuted(!(el?.muted ?? prefs.muted));
      break;
    case 'fullscreen':
      t.toggleFullscreen();
      break;
    case 'fill':
      t.setFill((f) => !f);
      break;
    case 'pip':
      t.togglePip();
      break;
    case 'theater':
      setPrefs({ theater: !prefs.theater });
      break;
    case 'lights':
      setPrefs({ lightsOff: !prefs.lightsOff });
      break;
    case 'percent':
      if (el && (el.duration || pb.dur)) pb.seekTo(((el.duration || pb.dur) * a.value) / 100, true);
      break;
    case 'frame':
      pb.frameStep(a.dir);
      break;
    case 'speed':
      t.changeSpeed(nextSpeed(el?.playbackRate ?? pb.rate, a.dir));
      break;
    case 'loopStart':
      if (el) {
        const at = el.currentTime;
        pb.setLoop(([, b]) => [at, b !== null && b > at ? b : null]);
        say(`Loop from ${fmt(at)}`);
      }
      break;
    case 'loopEnd':
      if (el) {
        const at = el.currentTime;
        pb.setLoop(([a0]) => [a0 ?? 0, at > (a0 ?? 0) ? at : null]);
        say(`Loop to ${fmt(at)}`);
      }
      break;
    case 'loopClear':
      pb.setLoop([null, null]);
      say('Loop cleared');
      break;
    case 'repeat':
      pb.setRepeat((r) => {
        say(r ? 'Repeat off' : 'Repeat on');
        return !r;
      });
      break;
    case 'skipIntro':
      pb.skipIntro();
      break;
    case 'next':
      if (t.hasNext) t.onNext();
      break;
    case 'previous':
      if (t.hasPrevious) t.onPrevious();
      break;
    case 'escape':
      if (t.fill) t.setFill(() => false);
      break;
    case 'subtitles':
      t.toggleSubtitles();
      break;
    case 'help':
      t.setHelp((h) => !h);
      break;
  }
}

// The player's keys, from anywhere on the page that does not take them itself.
export function usePlayerKeys(targets: PlayerKeyTargets): void {
  const current = useRef(targets);
  current.current = targets;
  const { wake } = targets;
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
      runAction(a, current.current);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [wake]);
}

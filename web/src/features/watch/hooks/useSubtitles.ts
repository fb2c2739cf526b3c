import { useEffect, useMemo, useState, type RefObject } from 'react';
import type { Prefs } from '@/lib/prefs';
import type { SubtitleTrack, VideoFull } from '@/lib/types';
import { chooseTrack, cueText, trackName } from '../lib/subtitles';

// The video's subtitle tracks, the one the preferences choose, and the lines of its cues that
// are showing now. The browser only loads and times the cues (mode "hidden"); the player draws
// them itself, so they can stay clear of the controls.
export function useSubtitles(v: VideoFull, videoRef: RefObject<HTMLVideoElement>, attempt: number, prefs: Prefs, setPrefs: (p: Partial<Prefs>) => void) {
  // A locked video's tracks cannot be read: it shows none.
  const tracks = useMemo(() => (v.locked ? [] : (v.subtitles ?? [])), [v.locked, v.subtitles]);
  const active = chooseTrack(tracks, { on: prefs.subtitles, language: prefs.subtitleLanguage, label: prefs.subtitleLabel });
  const activeUrl = active?.url ?? null;
  const [lines, setLines] = useState<string[]>([]);

  useEffect(() => {
    const el = videoRef.current;
    if (!el) return;
    let shown: TextTrack | null = null;
    let shownEl: HTMLTrackElement | null = null;
    for (const t of Array.from(el.querySelectorAll('track'))) {
      const mine = t.getAttribute('src') === activeUrl;
      t.track.mode = mine ? 'hidden' : 'disabled';
      if (mine) {
        shown = t.track;
        shownEl = t;
      }
    }
    const read = () => setLines(shown?.activeCues ? Array.from(shown.activeCues, (c) => cueText((c as VTTCue).text)).filter(Boolean) : []);
    read();
    shown?.addEventListener('cuechange', read);
    // Cues that arrive after their time has come are read once they are loaded.
    shownEl?.addEventListener('load', read);
    return () => {
      shown?.removeEventListener('cuechange', read);
      shownEl?.removeEventListener('load', read);
      setLines([]);
    };
  }, [videoRef, attempt, activeUrl, tracks]);

  const pick = (t: SubtitleTrack | null) =>
    setPrefs(t ? { subtitles: true, subtitleLanguage: t.language, subtitleLabel: t.label } : { subtitles: false });

  // The "c" key: off, or on with the remembered track; answers what it did.
  const toggle = (): string => {
    if (!tracks.length) return 'No subtitles';
    if (active) {
      setPrefs({ subtitles: false });
      return 'Subtitles off';
    }
    const next = chooseTrack(tracks, { on: true, language: prefs.subtitleLanguage, label: prefs.subtitleLabel });
    setPrefs({ subtitles: true });
    return next ? `Subtitles: ${trackName(next, tracks.indexOf(next))}` : 'Subtitles on';
  };

  return { tracks, active, lines, pick, toggle };
}

export type Subtitles = ReturnType<typeof useSubtitles>;

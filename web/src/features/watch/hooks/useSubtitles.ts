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
    const all = Array.from(el.querySelectorAll('track'));
    for (const t of all) t.track.mode = t.getAttribute('src') === activeUrl ? 'hidden' : 'disabled';
    const shownEl = all.find((t) => t.getAttribute('src') === activeUrl) ?? null;
    const shown = shownEl?.track ?? null;
    const read = () => {
      let cues: TextTrackCue[] = shown?.activeCues ? Array.from(shown.activeCues) : [];
      // Cues loaded while the video stands still are not made active until it moves: read
      // them by the clock then.
      if (!cues.length && shown?.cues && el.paused) {
        const t = el.currentTime;
        cues = Array.from(shown.cues).filter((c) => c.startTime <= t && t < c.endTime);
      }
      setLines(cues.map((c) => cueText((c as VTTCue).text)).filter(Boolean));
    };
    read();
    shown?.addEventListener('cuechange', read);
    shownEl?.addEventListener('load', read);
    el.addEventListener('seeked', read);
    return () => {
      shown?.removeEventListener('cuechange', read);
      shownEl?.removeEventListener('load', read);
      el.removeEventListener('seeked', read);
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

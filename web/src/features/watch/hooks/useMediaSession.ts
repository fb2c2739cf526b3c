import { useEffect, type MutableRefObject } from 'react';
import { posterUrl, type VideoFull } from '../api';

interface SessionTargets {
  video: MutableRefObject<HTMLVideoElement | null>;
  handle: MutableRefObject<{ seek(t: number): void } | null>;
  play: () => void;
  privateTitles: boolean;
  seekStep: number;
  hasNext: boolean;
  hasPrevious: boolean;
  onNext(): void;
  onPrevious(): void;
}

// Media keys and the system's now-playing controls.
export function useMediaSession(v: VideoFull, t: SessionTargets): void {
  const { video, handle, play, privateTitles, seekStep, hasNext, hasPrevious, onNext, onPrevious } = t;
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
    set('pause', () => video.current?.pause());
    set('seekbackward', (d) => handle.current?.seek((video.current?.currentTime ?? 0) - (d.seekOffset ?? seekStep)));
    set('seekforward', (d) => handle.current?.seek((video.current?.currentTime ?? 0) + (d.seekOffset ?? seekStep)));
    set('seekto', (d) => d.seekTime != null && handle.current?.seek(d.seekTime));
    set('previoustrack', hasPrevious ? () => onPrevious() : null);
    set('nexttrack', hasNext ? () => onNext() : null);
    return () => {
      ms.metadata = null;
      for (const a of ['play', 'pause', 'seekbackward', 'seekforward', 'seekto', 'previoustrack', 'nexttrack'] as MediaSessionAction[]) set(a, null);
    };
  }, [v.id, v.title, v.locked, v.v.thumb, privateTitles, hasNext, hasPrevious, onNext, onPrevious, seekStep, handle]); // eslint-disable-line react-hooks/exhaustive-deps
}

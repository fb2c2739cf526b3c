import { useCallback, useEffect, useRef, useState } from 'react';
import { useMediaRef } from '@/lib/media';

// Playing the picture in the editor: the clock, play and pause (Space or K), and the preview
// that plays only the kept part, over and over.
export function useEditorTransport(start: number, end: number) {
  const el = useRef<HTMLVideoElement | null>(null);
  const ref = useMediaRef(el);
  const [time, setTime] = useState(0);
  const [playing, setPlaying] = useState(false);
  const [preview, setPreview] = useState(false);

  useEffect(() => {
    const video = el.current;
    if (!video) return;
    const onTime = () => {
      setTime(video.currentTime);
      if (preview && video.currentTime >= end) video.currentTime = start;
    };
    video.addEventListener('timeupdate', onTime);
    return () => video.removeEventListener('timeupdate', onTime);
  }, [preview, start, end]);

  const seek = useCallback((t: number) => {
    const video = el.current;
    if (!video) return;
    video.currentTime = t;
    setTime(t);
  }, []);

  const togglePlay = () => {
    const video = el.current;
    if (!video) return;
    if (video.paused) {
      if (preview && (video.currentTime < start || video.currentTime >= end)) video.currentTime = start;
      void video.play().catch(() => {});
    } else video.pause();
  };

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const t = e.target as HTMLElement;
      if (t.closest('input, textarea, select, button, dialog, [role="slider"], [role="group"]')) return;
      if (e.key === ' ' || e.key === 'k') {
        e.preventDefault();
        togglePlay();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  });

  const media = {
    onPlay: () => setPlaying(true),
    onPause: () => setPlaying(false),
    onClick: togglePlay,
  };

  return { el, ref, time, playing, preview, setPreview, seek, togglePlay, media };
}

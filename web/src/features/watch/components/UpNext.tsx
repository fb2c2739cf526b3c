import { Play, X } from 'lucide-react';
import { useEffect, useState } from 'react';
import { VideoThumb } from '@/components/video/VideoThumb';
import type { VideoLite } from '@/lib/types';

// After a video ends: the next one in the queue, started after a countdown unless cancelled.
export function UpNext({ next, seconds, onPlay, onCancel }: { next: VideoLite | undefined; seconds: number | null; onPlay(): void; onCancel(): void }) {
  const [left, setLeft] = useState(seconds);
  useEffect(() => {
    setLeft(seconds);
    if (seconds === null) return;
    const started = Date.now();
    const t = setInterval(() => {
      const l = Math.max(0, seconds - Math.floor((Date.now() - started) / 1000));
      setLeft(l);
      if (l <= 0) {
        clearInterval(t);
        onPlay();
      }
    }, 200);
    return () => clearInterval(t);
  }, [seconds]); // eslint-disable-line react-hooks/exhaustive-deps
  const title = next ? (next.locked ? 'Locked video' : next.title) : 'Next video';
  return (
    <div className="upnext" role="dialog" aria-label="Up next">
      {next && (
        <div className="upnext-thumb">
          <VideoThumb video={next} sizes="240px" />
        </div>
      )}
      <div className="upnext-text">
        <p className="upnext-label">{left !== null ? <span className="tabular">Up next in {left} s</span> : 'Up next'}</p>
        <p className="upnext-title">{title}</p>
        <div className="row-gap">
          {/* eslint-disable-next-line jsx-a11y/no-autofocus -- the offer to play the next video takes focus so Enter accepts it */}
          <button type="button" className="btn btn-primary btn-sm" onClick={onPlay} autoFocus>
            <Play size={16} aria-hidden /> Play now
          </button>
          <button type="button" className="btn btn-ghost btn-sm" onClick={onCancel}>
            <X size={16} aria-hidden /> Cancel
          </button>
        </div>
      </div>
    </div>
  );
}

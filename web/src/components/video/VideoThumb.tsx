import { Lock, LoaderCircle, TriangleAlert, Film } from 'lucide-react';
import { memo, useEffect, useRef, useState } from 'react';
import { duration } from '@/lib/format';
import { useMediaRef } from '@/lib/media';
import { usePrefs } from '@/lib/prefs';
import type { VideoLite } from '@/lib/types';
import { previewUrl, thumbSrcSet, thumbUrl } from './media';

// A 16:9 frame: the blurred placeholder at once, the thumbnail over it once decoded, the
// duration badge, and the muted preview clip while hovered.
export const VideoThumb = memo(function VideoThumb({
  video: v,
  sizes,
  eager = false,
  priority = false,
  hovered = false,
}: {
  video: VideoLite;
  sizes: string;
  eager?: boolean;
  priority?: boolean;
  hovered?: boolean;
}) {
  const [loaded, setLoaded] = useState(false);
  const [failed, setFailed] = useState(false);
  const hoverPreview = usePrefs((s) => s.hoverPreview);
  const delay = usePrefs((s) => s.hoverPreviewDelay);
  const [preview, setPreview] = useState(false);
  const previewRef = useMediaRef<HTMLVideoElement>();
  const img = useRef<HTMLImageElement>(null);

  useEffect(() => {
    setLoaded(false);
    setFailed(false);
  }, [v.v.thumb]);
  useEffect(() => {
    // An image that was already in the cache may be complete before React attaches onLoad.
    if (img.current?.complete && img.current.naturalWidth) setLoaded(true);
  }, [v.v.thumb]);
  useEffect(() => {
    if (!hovered || !hoverPreview || v.locked || !v.v.preview) {
      setPreview(false);
      return;
    }
    const t = setTimeout(() => setPreview(true), delay);
    return () => clearTimeout(t);
  }, [hovered, hoverPreview, delay, v.locked, v.v.preview]);

  const portrait = !!v.width && !!v.height && v.height > v.width;
  const processing = v.status === 'pending' || v.status === 'processing';
  if (v.locked) {
    return (
      <div className="thumb thumb-locked">
        <Lock size={28} aria-hidden />
        <span className="sr-only">Locked video</span>
      </div>
    );
  }
  return (
    <div
      className={`thumb${portrait ? ' thumb-portrait' : ''}`}
      style={v.lqip ? { backgroundImage: `url("${v.lqip}")` } : undefined}
    >
      {v.v.thumb > 0 && !failed ? (
        <img
          ref={img}
          className={`thumb-img${loaded ? ' is-loaded' : ''}`}
          src={thumbUrl(v)}
          srcSet={thumbSrcSet(v)}
          sizes={sizes}
          width={640}
          height={360}
          alt=""
          loading={eager || priority ? 'eager' : 'lazy'}
          // Spelled in lower case: this React passes it through only so.
          {...(priority ? { fetchpriority: 'high' } : {})}
          decoding="async"
          onLoad={() => setLoaded(true)}
          onError={() => setFailed(true)}
        />
      ) : (
        <div className="thumb-empty" aria-hidden>
          {processing ? <LoaderCircle className="spin" size={24} /> : v.status === 'error' ? <TriangleAlert size={24} /> : <Film size={24} />}
        </div>
      )}
      {preview && (
        <video ref={previewRef} className="thumb-preview" src={previewUrl(v)} muted autoPlay loop playsInline preload="auto" aria-hidden />
      )}
      {processing && <span className="badge badge-status">Processing</span>}
      {v.status === 'error' && <span className="badge badge-error">Failed</span>}
      {v.duration != null && <span className="badge badge-duration tabular" aria-hidden>{duration(v.duration)}</span>}
    </div>
  );
});

import { Image, RotateCcw, Upload } from 'lucide-react';
import { useRef, useState, type MutableRefObject } from 'react';
import { toast } from '@/components/ui/toasts';
import { duration as fmt } from '@/lib/format';
import { posterFromFrame, posterReset, posterUpload, posterUrl, type VideoFull } from '../../api';
import type { PlayerHandle } from '../Player';

// The poster: from the current frame, from an image, or back to the default.
export function PosterPanel({ v, player }: { v: VideoFull; player: MutableRefObject<PlayerHandle | null> }) {
  const [busy, setBusy] = useState(false);
  const file = useRef<HTMLInputElement>(null);
  const run = async (what: () => Promise<unknown>, done: string) => {
    setBusy(true);
    try {
      await what();
      toast(done, { tone: 'success' });
    } catch (e) {
      toast((e as Error).message, { tone: 'error' });
    } finally {
      setBusy(false);
    }
  };
  const fromFrame = () => {
    const at = Math.round((player.current?.time() ?? 0) * 100) / 100;
    void run(() => posterFromFrame(v.id, at), `Poster set from the frame at ${fmt(at)} — it is being made now`);
  };
  const upload = (f: File | undefined) => {
    if (!f) return;
    void run(() => posterUpload(v.id, f), 'Poster image uploaded — it is being made now');
    if (file.current) file.current.value = '';
  };
  const ready = v.status === 'ready' && !v.locked;
  return (
    <div className="panel-body">
      {v.v.thumb > 0 && !v.locked ? (
        <img className="poster-img" src={posterUrl(v)} alt="Current poster" width={320} height={180} decoding="async" />
      ) : (
        <div className="poster-img poster-none">No poster yet</div>
      )}
      <p className="panel-note">
        {v.poster_custom ? 'An uploaded image is the poster.' : v.poster_at != null ? `The poster is the frame at ${fmt(v.poster_at)}.` : 'The poster is the default frame.'}
      </p>
      <div className="row-gap">
        <button type="button" className="btn btn-primary btn-sm" disabled={!ready || busy} onClick={fromFrame}>
          <Image size={16} aria-hidden /> Use current frame
        </button>
        <button type="button" className="btn btn-ghost btn-sm" disabled={!ready || busy} onClick={() => file.current?.click()}>
          <Upload size={16} aria-hidden /> Upload image
        </button>
        <input ref={file} type="file" accept="image/jpeg,image/png,image/webp" className="sr-only" aria-label="Poster image" tabIndex={-1} onChange={(e) => upload(e.target.files?.[0])} />
        <button
          type="button"
          className="btn btn-ghost btn-sm"
          disabled={!ready || busy || (!v.poster_custom && v.poster_at == null)}
          onClick={() => void run(() => posterReset(v.id), 'Poster reset to the default frame')}
        >
          <RotateCcw size={16} aria-hidden /> Reset
        </button>
      </div>
    </div>
  );
}

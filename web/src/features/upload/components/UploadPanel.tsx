import { Captions, Check, CircleAlert, Copy, Upload as UploadIcon, X } from 'lucide-react';
import { useEffect, useState } from 'react';
import { Link } from 'react-router-dom';
import { sentence } from '@/components/ui/FormError';
import { size } from '@/lib/format';
import { useUploads, type SubtitleUpload, type Upload } from '../hooks/useUploads';

function statusText(u: Upload): string {
  switch (u.status) {
    case 'checking':
      return 'Checking…';
    case 'queued':
      return 'Waiting';
    case 'uploading':
      return `${Math.round(u.progress * 100)}%`;
    case 'done':
      return 'Uploaded';
    case 'duplicate':
      return u.existing ? 'Already in the library' : 'Twice in this upload';
    case 'failed':
      return u.error ?? 'Failed';
  }
}

function subtitleText(t: SubtitleUpload, video: Upload): string {
  if (video.status === 'duplicate' && t.status === 'waiting') return 'Added if the video is uploaded';
  switch (t.status) {
    case 'waiting':
      return video.status === 'done' ? 'Waiting for the video to be ready' : 'Waiting for the video';
    case 'adding':
      return 'Adding…';
    case 'added':
      return 'Subtitles added';
    case 'failed':
      return sentence(t.error ?? 'Failed');
  }
}

function Row({ u }: { u: Upload }) {
  const force = useUploads((s) => s.force);
  const cancel = useUploads((s) => s.cancel);
  const busy = u.status === 'checking' || u.status === 'queued' || u.status === 'uploading';
  return (
    <li className={`upload-row upload-${u.status}`}>
      <span className="upload-icon" aria-hidden>
        {u.status === 'done' ? <Check size={16} /> : u.status === 'failed' ? <CircleAlert size={16} /> : u.status === 'duplicate' ? <Copy size={16} /> : <UploadIcon size={16} />}
      </span>
      <div className="upload-main">
        <div className="upload-name" title={u.file.name}>
          {u.file.name}
        </div>
        <div className="upload-meta">
          <span className="tabular">{size(u.file.size)}</span>
          <span aria-live="polite">{statusText(u)}</span>
          {u.status === 'duplicate' && u.existing && !u.existing.locked && (
            <Link to={`/watch/${u.existing.id}`} className="link">
              Open
            </Link>
          )}
        </div>
        {u.status === 'uploading' && (
          <progress className="progress" max={1} value={u.progress} aria-label={`Uploading ${u.file.name}`} />
        )}
        {u.subtitles && (
          <ul className="upload-subs" aria-label={`Subtitles for ${u.file.name}`}>
            {u.subtitles.map((t) => (
              <li key={t.file.name} className={`upload-sub upload-sub-${t.status}`}>
                <Captions size={14} aria-hidden />
                <span className="upload-name" title={t.file.name}>
                  {t.file.name}
                </span>
                <span aria-live="polite">{subtitleText(t, u)}</span>
              </li>
            ))}
          </ul>
        )}
      </div>
      {u.status === 'duplicate' && (
        <button type="button" className="btn btn-ghost btn-sm" onClick={() => force(u.key)}>
          Upload anyway
        </button>
      )}
      {busy && (
        <button type="button" className="icon-btn icon-btn-sm" aria-label={`Cancel ${u.file.name}`} onClick={() => cancel(u.key)}>
          <X size={16} aria-hidden />
        </button>
      )}
    </li>
  );
}

// A finished batch folds to a small indicator after this long, so the panel covers nothing;
// failures and duplicates keep it open until the person has seen them.
export const FOLD_AFTER_MS = 4000;

export function UploadPanel() {
  const items = useUploads((s) => s.items);
  const clearFinished = useUploads((s) => s.clearFinished);
  const busy = items.filter((u) => u.status === 'checking' || u.status === 'queued' || u.status === 'uploading').length;
  const needsLook = items.some((u) => u.status === 'failed' || u.status === 'duplicate' || u.subtitles?.some((t) => t.status === 'failed'));
  const [folded, setFolded] = useState(false);
  // Opened again by the person: stays open until the next batch.
  const [pinned, setPinned] = useState(false);
  useEffect(() => {
    if (busy) {
      setFolded(false);
      setPinned(false);
      return;
    }
    if (!items.length || needsLook || pinned) {
      setFolded(false);
      return;
    }
    const t = setTimeout(() => setFolded(true), FOLD_AFTER_MS);
    return () => clearTimeout(t);
  }, [busy, items.length, needsLook, pinned]);

  if (!items.length) return null;
  if (folded) {
    const done = items.filter((u) => u.status === 'done').length;
    return (
      <section className="upload-panel is-folded" aria-label="Uploads">
        <button
          type="button"
          className="upload-chip"
          aria-label={`Uploads: ${done} done. Show them`}
          onClick={() => {
            setFolded(false);
            setPinned(true);
          }}
        >
          <Check size={16} aria-hidden />
          <span className="tabular">{done}</span>
        </button>
      </section>
    );
  }
  return (
    <section className="upload-panel" aria-label="Uploads">
      <header className="upload-head">
        <h2 className="upload-title">{busy ? `Uploading ${busy} of ${items.length}` : 'Uploads'}</h2>
        {!busy && (
          <button type="button" className="icon-btn icon-btn-sm" aria-label="Close uploads" onClick={clearFinished}>
            <X size={16} aria-hidden />
          </button>
        )}
      </header>
      <ul className="upload-list">
        {items.map((u) => (
          <Row key={u.key} u={u} />
        ))}
      </ul>
    </section>
  );
}

import { useQueryClient } from '@tanstack/react-query';
import { Check, Pencil, Plus, Star, Trash2, X } from 'lucide-react';
import { useId, useRef, useState } from 'react';
import { Dialog } from '@/components/ui/Dialog';
import { FormError } from '@/components/ui/FormError';
import { RowList } from '@/components/ui/RowList';
import { toast } from '@/components/ui/toasts';
import { plural } from '@/lib/format';
import { queryKeys } from '@/lib/queryKeys';
import { addSubtitles, deleteSubtitles, updateSubtitles, type SubtitleTrack, type VideoFull } from '../../api';
import { trackName } from '../../lib/subtitles';

const SUBTITLE_ACCEPT = '.srt,.vtt,.ass,.ssa';

const SOURCES: Record<SubtitleTrack['source'], string> = {
  sidecar: 'file beside the video',
  upload: 'uploaded',
  embedded: 'from the video file',
};

// A video's subtitle tracks: rename, make one the default, delete, and add a file.
export function SubtitlesSection({ v }: { v: VideoFull }) {
  const qc = useQueryClient();
  const headId = useId();
  const input = useRef<HTMLInputElement>(null);
  const [editing, setEditing] = useState<number | null>(null);
  const [label, setLabel] = useState('');
  const [deleting, setDeleting] = useState<SubtitleTrack | null>(null);
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);
  const tracks = v.subtitles ?? [];
  const reload = () => qc.invalidateQueries({ queryKey: queryKeys.videoDetail(v.id) });

  const run = async (work: () => Promise<unknown>, done?: string) => {
    setBusy(true);
    setError('');
    try {
      await work();
      if (done) toast(done, { tone: 'success' });
      await reload();
      return true;
    } catch (e) {
      setError((e as Error).message);
      return false;
    } finally {
      setBusy(false);
    }
  };

  const add = (file: File) => void run(() => addSubtitles(v.id, file), `Subtitles added from ${file.name}`);
  const rename = async (t: SubtitleTrack) => {
    if (await run(() => updateSubtitles(v.id, t.id, { label: label.trim() }))) setEditing(null);
  };

  return (
    <section className="stack" aria-labelledby={headId}>
      <h2 id={headId} className="panel-heading">
        Subtitles
      </h2>
      {tracks.length === 0 ? (
        <p className="panel-empty">No subtitles yet.</p>
      ) : (
        <RowList label="Subtitle tracks">
          {tracks.map((t, i) => {
            const name = trackName(t, i);
            return (
              <li key={t.id} className="plist-item">
                {editing === t.id ? (
                  <form
                    className="row-gap grow"
                    onSubmit={(e) => {
                      e.preventDefault();
                      void rename(t);
                    }}
                  >
                    {/* eslint-disable-next-line jsx-a11y/no-autofocus -- the field this was opened for takes focus as it appears */}
                    <input className="input grow" aria-label="Subtitle track name" value={label} autoFocus onChange={(e) => setLabel(e.target.value)} />
                    <button type="submit" className="icon-btn icon-btn-sm" aria-label="Save subtitle track name" disabled={busy}>
                      <Check size={16} aria-hidden />
                    </button>
                    <button type="button" className="icon-btn icon-btn-sm" aria-label="Cancel" onClick={() => setEditing(null)}>
                      <X size={16} aria-hidden />
                    </button>
                  </form>
                ) : (
                  <>
                    <span className="plist-main plist-static">
                      <span className="plist-text">
                        <span className="plist-title">{name}</span>
                        <span className="plist-meta">
                          {[t.language, SOURCES[t.source], plural(t.cues, 'line'), t.forced ? 'forced' : '', t.default ? 'default' : ''].filter(Boolean).join(' · ')}
                        </span>
                      </span>
                    </span>
                    <button
                      type="button"
                      className="icon-btn icon-btn-sm"
                      aria-label={`Default subtitles: ${name}`}
                      aria-pressed={t.default}
                      disabled={busy}
                      onClick={() => void run(() => updateSubtitles(v.id, t.id, { default: !t.default }))}
                    >
                      <Star size={16} aria-hidden className={t.default ? 'is-on' : ''} />
                    </button>
                    <button
                      type="button"
                      className="icon-btn icon-btn-sm"
                      aria-label={`Rename subtitles ${name}`}
                      onClick={() => {
                        setEditing(t.id);
                        setLabel(t.label);
                      }}
                    >
                      <Pencil size={16} aria-hidden />
                    </button>
                    <button type="button" className="icon-btn icon-btn-sm" aria-label={`Delete subtitles ${name}`} disabled={busy} onClick={() => setDeleting(t)}>
                      <Trash2 size={16} aria-hidden />
                    </button>
                  </>
                )}
              </li>
            );
          })}
        </RowList>
      )}
      <div className="row-gap">
        <button type="button" className="btn btn-ghost btn-sm" disabled={busy} onClick={() => input.current?.click()}>
          <Plus size={16} aria-hidden /> Add subtitles…
        </button>
        <input
          ref={input}
          type="file"
          accept={SUBTITLE_ACCEPT}
          hidden
          aria-label="Choose a subtitle file"
          onChange={(e) => {
            const f = e.target.files?.[0];
            e.target.value = '';
            if (f) add(f);
          }}
        />
      </div>
      {error && <FormError message={error} />}
      <Dialog
        open={deleting !== null}
        title="Delete subtitles?"
        onClose={() => setDeleting(null)}
        footer={
          <>
            <button type="button" className="btn btn-ghost" onClick={() => setDeleting(null)}>
              Cancel
            </button>
            <button
              type="button"
              className="btn btn-danger"
              onClick={() => {
                const t = deleting;
                setDeleting(null);
                if (t) void run(() => deleteSubtitles(v.id, t.id), 'Subtitles deleted');
              }}
            >
              Delete
            </button>
          </>
        }
      >
        <p>{deleting ? `“${trackName(deleting, tracks.indexOf(deleting))}” will be removed from this video. This can't be undone.` : ''}</p>
      </Dialog>
    </section>
  );
}

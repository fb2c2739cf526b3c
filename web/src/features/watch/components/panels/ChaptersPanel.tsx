import { useQueryClient } from '@tanstack/react-query';
import { Check, Pencil, Plus, Trash2, X } from 'lucide-react';
import { useState, type FormEvent, type MutableRefObject } from 'react';
import { RowList } from '@/components/ui/RowList';
import { toast } from '@/components/ui/toasts';
import { duration as fmt } from '@/lib/format';
import { queryKeys } from '@/lib/queryKeys';
import { chapterThumbUrl, createChapter, deleteChapter, updateChapter, type Chapter, type VideoFull } from '../../api';
import type { PlayerHandle } from '../Player';

// The video's chapters: jump to one, add one at the playhead, rename, delete.
export function ChaptersPanel({ v, player }: { v: VideoFull; player: MutableRefObject<PlayerHandle | null> }) {
  const qc = useQueryClient();
  const [title, setTitle] = useState('');
  const [editing, setEditing] = useState<number | null>(null);
  const [editTitle, setEditTitle] = useState('');
  const reload = () => qc.invalidateQueries({ queryKey: queryKeys.videoDetail(v.id) });

  const add = async (e: FormEvent) => {
    e.preventDefault();
    const at = Math.round((player.current?.time() ?? 0) * 10) / 10;
    try {
      await createChapter(v.id, at, title.trim());
      setTitle('');
      toast(`Chapter added at ${fmt(at)}`, { tone: 'success' });
      await reload();
    } catch (err) {
      toast((err as Error).message, { tone: 'error' });
    }
  };
  const rename = async (c: Chapter) => {
    try {
      await updateChapter(c.id, { title: editTitle.trim() });
      setEditing(null);
      await reload();
    } catch (err) {
      toast((err as Error).message, { tone: 'error' });
    }
  };
  const remove = async (c: Chapter) => {
    try {
      await deleteChapter(c.id);
      toast('Chapter deleted');
      await reload();
    } catch (err) {
      toast((err as Error).message, { tone: 'error' });
    }
  };

  return (
    <div className="panel-body">
      <form className="row-gap" onSubmit={add}>
        <label className="field grow">
          <span className="sr-only">New chapter title</span>
          <input className="input" placeholder="Chapter title" value={title} onChange={(e) => setTitle(e.target.value)} />
        </label>
        <button type="submit" className="btn btn-primary btn-sm">
          <Plus size={16} aria-hidden /> Add at playhead
        </button>
      </form>
      {v.chapters.length === 0 ? (
        <p className="panel-empty">No chapters yet. Play to a point and add one there.</p>
      ) : (
        <RowList ordered label="Chapters">
          {v.chapters.map((c) => (
            <li key={c.id} className="plist-item">
              {editing === c.id ? (
                <form
                  className="row-gap grow"
                  onSubmit={(e) => {
                    e.preventDefault();
                    void rename(c);
                  }}
                >
                  {/* eslint-disable-next-line jsx-a11y/no-autofocus -- the field this was opened for takes focus as it appears */}
                  <input className="input grow" aria-label="Chapter title" value={editTitle} autoFocus onChange={(e) => setEditTitle(e.target.value)} />
                  <button type="submit" className="icon-btn icon-btn-sm" aria-label="Save chapter title">
                    <Check size={16} aria-hidden />
                  </button>
                  <button type="button" className="icon-btn icon-btn-sm" aria-label="Cancel" onClick={() => setEditing(null)}>
                    <X size={16} aria-hidden />
                  </button>
                </form>
              ) : (
                <>
                  <button type="button" className="plist-main" onClick={() => player.current?.seek(c.start)}>
                    {c.thumb_v > 0 && !v.locked ? (
                      <img className="plist-thumb" src={chapterThumbUrl(v, c)} alt="" width={96} height={54} loading="lazy" decoding="async" />
                    ) : (
                      <span className="plist-thumb" aria-hidden />
                    )}
                    <span className="plist-text">
                      <span className="plist-title">{c.title || 'Untitled chapter'}</span>
                      <span className="plist-meta tabular">{fmt(c.start)}</span>
                    </span>
                  </button>
                  <button
                    type="button"
                    className="icon-btn icon-btn-sm"
                    aria-label={`Rename chapter ${c.title || fmt(c.start)}`}
                    onClick={() => {
                      setEditing(c.id);
                      setEditTitle(c.title);
                    }}
                  >
                    <Pencil size={16} aria-hidden />
                  </button>
                  <button type="button" className="icon-btn icon-btn-sm" aria-label={`Delete chapter ${c.title || fmt(c.start)}`} onClick={() => void remove(c)}>
                    <Trash2 size={16} aria-hidden />
                  </button>
                </>
              )}
            </li>
          ))}
        </RowList>
      )}
    </div>
  );
}

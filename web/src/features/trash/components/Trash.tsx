import { useInfiniteQuery, useQueryClient } from '@tanstack/react-query';
import { Check, RotateCcw, Trash2, X } from 'lucide-react';
import { useCallback, useEffect, useMemo, useRef, useState, type FormEvent } from 'react';
import { Link } from 'react-router-dom';
import { Dialog } from '@/components/ui/Dialog';
import { toast } from '@/components/ui/toasts';
import { VideoThumb } from '@/components/video/VideoThumb';
import { date, duration, plural, size } from '@/lib/format';
import { appTitle } from '@/lib/title';
import { getVideo, putVideo, useBoot, useVideo, useVideoRecords } from '@/lib/serverCache';
import { queryKeys } from '@/lib/queryKeys';
import { confirmsEmpty, emptyTrash, fetchTrash, purgeVideos, restoreVideos, retentionText, TRASH_PAGE, trashKey, trashVideos } from '../api/trash';
import '../trash.css';

function Row({ id, selected, onToggle }: { id: string; selected: boolean; onToggle: (id: string, shift: boolean) => void }) {
  const v = useVideo(id);
  if (!v || v.deleted_at == null) return null;
  const title = v.locked ? 'Locked video' : v.title || 'Untitled';
  return (
    <li className={`trash-row${selected ? ' is-selected' : ''}`}>
      <button type="button" role="checkbox" aria-checked={selected} aria-label={`Select ${title}`} className="row-check" onClick={(e) => onToggle(id, e.shiftKey)}>
        <Check size={14} aria-hidden />
      </button>
      <div className="trash-thumb">
        <VideoThumb video={v} sizes="160px" />
      </div>
      <div className="trash-main">
        <span className="trash-title">{title}</span>
        <span className="trash-meta tabular">
          {[v.kind === 'clip' ? 'Clip' : '', duration(v.duration), size(v.size), `Deleted ${date(v.deleted_at).toLowerCase()}`].filter(Boolean).join(' · ')}
        </span>
      </div>
    </li>
  );
}

export default function Trash() {
  const qc = useQueryClient();
  const retention = useBoot((b) => b.settings.trash_retention_days);
  const q = useInfiniteQuery({
    queryKey: trashKey,
    queryFn: ({ pageParam, signal }) => fetchTrash(pageParam, signal),
    initialPageParam: 0,
    getNextPageParam: (last, all) => {
      const loaded = all.reduce((n, p) => n + p.ids.length, 0);
      return last.ids.length === TRASH_PAGE && loaded < last.total ? loaded : undefined;
    },
    staleTime: 0,
  });
  const byId = useVideoRecords();
  const ids = useMemo(() => {
    const all = q.data?.pages.flatMap((p) => p.ids) ?? [];
    // A video restored elsewhere leaves at once, before the list reloads.
    return all.filter((id, i) => all.indexOf(id) === i && byId[id]?.deleted_at != null);
  }, [q.data, byId]);
  const total = q.data?.pages[0]?.total ?? 0;
  const bytes = ids.reduce((n, id) => n + (byId[id]?.size ?? 0), 0);
  const [selected, setSelected] = useState<ReadonlySet<string>>(new Set());
  const anchor = useRef<string | null>(null);
  const [confirm, setConfirm] = useState<'purge' | 'empty' | null>(null);
  const [typed, setTyped] = useState('');

  useEffect(() => {
    document.title = appTitle('Trash');
  }, []);
  // Drop selected ids that left the list.
  useEffect(() => {
    setSelected((cur) => {
      const next = new Set([...cur].filter((id) => ids.includes(id)));
      return next.size === cur.size ? cur : next;
    });
  }, [ids]);

  const toggle = useCallback(
    (id: string, shift: boolean) => {
      setSelected((cur) => {
        const next = new Set(cur);
        const from = anchor.current ? ids.indexOf(anchor.current) : -1;
        const to = ids.indexOf(id);
        if (shift && from >= 0 && to >= 0) {
          for (let i = Math.min(from, to); i <= Math.max(from, to); i++) next.add(ids[i]);
        } else if (next.has(id)) next.delete(id);
        else next.add(id);
        return next;
      });
      anchor.current = id;
    },
    [ids],
  );

  const reload = () => void qc.invalidateQueries({ queryKey: queryKeys.videos.all });
  const chosen = [...selected];
  const n = chosen.length;

  const restore = async () => {
    try {
      await restoreVideos(chosen);
      const back = [...chosen];
      for (const id of back) {
        const v = getVideo(id);
        if (v) putVideo({ ...v, deleted_at: null });
      }
      setSelected(new Set());
      reload();
      toast(`Restored ${plural(back.length, 'video')}`, {
        tone: 'success',
        action: { label: 'Undo', run: () => void trashVideos(back).then(reload, (e: Error) => toast(e.message, { tone: 'error' })) },
      });
    } catch (e) {
      toast((e as Error).message, { tone: 'error' });
    }
  };
  const purge = async () => {
    setConfirm(null);
    try {
      await purgeVideos(chosen);
      setSelected(new Set());
      toast(`Deleting ${plural(chosen.length, 'video')} for good`);
    } catch (e) {
      toast((e as Error).message, { tone: 'error' });
    }
  };
  const empty = async (e: FormEvent) => {
    e.preventDefault();
    if (!confirmsEmpty(typed)) return;
    setConfirm(null);
    setTyped('');
    try {
      await emptyTrash();
      setSelected(new Set());
      toast('Emptying the trash');
    } catch (err) {
      toast((err as Error).message, { tone: 'error' });
    }
  };

  return (
    <div className="tool-screen trash">
      <header className="screen-head">
        <div className="trash-heading">
          <h1 className="screen-title">Trash</h1>
          <p className="trash-summary tabular">
            {q.data ? (total ? `${plural(total, 'video')} · ${size(bytes)}${ids.length < total ? ' in the ones shown' : ''}` : 'Empty') : '\u00a0'}
          </p>
          <p className="trash-summary">{retentionText(retention)}</p>
        </div>
        <span className="toolbar-spacer" />
        <button type="button" className="btn btn-danger btn-sm" disabled={!total} onClick={() => setConfirm('empty')}>
          <Trash2 size={16} aria-hidden /> Empty trash
        </button>
      </header>
      {n > 0 && (
        <div className="bulk-bar" role="toolbar" aria-label="Selected videos">
          <span className="bulk-count tabular">{n} selected</span>
          <button type="button" className="btn btn-ghost btn-sm" onClick={() => void restore()}>
            <RotateCcw size={16} aria-hidden /> Restore
          </button>
          <button type="button" className="btn btn-danger btn-sm" onClick={() => setConfirm('purge')}>
            <Trash2 size={16} aria-hidden /> Delete forever
          </button>
          <button type="button" className="btn btn-ghost btn-sm bulk-all" onClick={() => setSelected(new Set(ids))}>
            Select all
          </button>
          <button type="button" className="icon-btn icon-btn-sm bulk-clear" aria-label="Clear selection" onClick={() => setSelected(new Set())}>
            <X size={16} aria-hidden />
          </button>
        </div>
      )}
      {q.error && !q.data ? (
        <div className="empty">
          <h2>Couldn't load the trash</h2>
          <p>{(q.error as Error).message}</p>
          <button type="button" className="btn btn-ghost" onClick={() => void q.refetch()}>
            Try again
          </button>
        </div>
      ) : q.isPending ? (
        <ul className="trash-list" aria-busy="true">
          {[0, 1, 2].map((i) => (
            <li key={i} className="trash-row trash-ghost" />
          ))}
        </ul>
      ) : !ids.length ? (
        <div className="empty">
          <Trash2 size={40} aria-hidden />
          <h2>The trash is empty</h2>
          <p>Videos you delete wait here until the trash is emptied, so you can change your mind.</p>
          <Link to="/" className="btn btn-ghost">
            Back to the library
          </Link>
        </div>
      ) : (
        <ul className="trash-list" aria-label="Videos in the trash">
          {ids.map((id) => (
            <Row key={id} id={id} selected={selected.has(id)} onToggle={toggle} />
          ))}
        </ul>
      )}
      {q.hasNextPage && (
        <button type="button" className="btn btn-ghost trash-more" disabled={q.isFetchingNextPage} onClick={() => void q.fetchNextPage()}>
          Show {Math.min(TRASH_PAGE, total - ids.length)} more
        </button>
      )}
      <Dialog
        open={confirm === 'purge'}
        title="Delete forever?"
        onClose={() => setConfirm(null)}
        footer={
          <>
            <button type="button" className="btn btn-ghost" onClick={() => setConfirm(null)}>
              Keep
            </button>
            <button type="button" className="btn btn-danger" onClick={() => void purge()}>
              Delete forever
            </button>
          </>
        }
      >
        <p>{plural(n, 'video')} and all their files will be removed. This cannot be undone.</p>
      </Dialog>
      <Dialog open={confirm === 'empty'} title="Empty the trash?" onClose={() => { setConfirm(null); setTyped(''); }}>
        <form className="stack" onSubmit={(e) => void empty(e)}>
          <p>
            All {plural(total, 'video')} in the trash and their files will be removed for good. This cannot be undone.
          </p>
          <label className="field">
            <span className="field-label">Type “trash” to confirm</span>
            {/* eslint-disable-next-line jsx-a11y/no-autofocus -- a dialog puts focus on its first control as it opens */}
            <input className="input" value={typed} autoComplete="off" autoFocus onChange={(e) => setTyped(e.target.value)} />
          </label>
          <div className="dialog-footer">
            <button type="button" className="btn btn-ghost" onClick={() => { setConfirm(null); setTyped(''); }}>
              Keep
            </button>
            <button type="submit" className="btn btn-danger" disabled={!confirmsEmpty(typed)}>
              Empty trash
            </button>
          </div>
        </form>
      </Dialog>
    </div>
  );
}

import { useQuery, useQueryClient } from '@tanstack/react-query';
import { ArrowDownToLine, ArrowLeft, ArrowUpToLine, GripVertical, ListMusic, MoreHorizontal, Pencil, Play, Shuffle, Trash2 } from 'lucide-react';
import { useEffect, useRef, useState, type KeyboardEvent, type PointerEvent as ReactPointerEvent } from 'react';
import { Link, useNavigate, useParams } from 'react-router-dom';
import { Popover } from '@/components/ui/Popover';
import { toast } from '@/components/ui/toasts';
import { thumbUrl } from '@/components/video/media';
import { ApiError } from '@/lib/api';
import { duration, plural } from '@/lib/format';
import { usePrefs } from '@/lib/prefs';
import { appTitle } from '@/lib/title';
import { getPlaylist, playlistKey, playPlaylist, removeItem, reorderItems, updatePlaylist, type Playlist, type PlaylistItem } from '../api/playlists';
import { dropIndex, moveItem } from '../hooks/dragReorder';
// Its rows have the look of a RowList's.
import '@/components/ui/rowList.css';
import '../playlists.css';

interface Drag {
  itemId: number;
  from: number;
  mids: number[];
  pointerId: number;
}

export default function PlaylistDetail() {
  const { id = '' } = useParams();
  const qc = useQueryClient();
  const navigate = useNavigate();
  const privateTitles = usePrefs((s) => s.privateTitles);
  const { data: p, error, isPending } = useQuery({ queryKey: playlistKey(id), queryFn: ({ signal }) => getPlaylist(id, signal) });
  const [order, setOrder] = useState<number[] | null>(null);
  const [drag, setDrag] = useState<Drag | null>(null);
  const [editing, setEditing] = useState(false);
  const [description, setDescription] = useState('');
  const listRef = useRef<HTMLOListElement>(null);
  const [live, setLive] = useState('');

  useEffect(() => {
    document.title = appTitle(p && !privateTitles ? p.name : 'Playlist');
  }, [p?.name, privateTitles]); // eslint-disable-line react-hooks/exhaustive-deps

  const fail = (e: unknown) => toast((e as Error).message, { tone: 'error' });
  const store = (pl: Playlist) => qc.setQueryData(playlistKey(id), pl);

  if (error) {
    const missing = error instanceof ApiError && error.status === 404;
    return (
      <div className="empty">
        <h1>{missing ? 'Not found' : "Couldn't load this playlist"}</h1>
        <p>{missing ? 'This playlist does not exist any more.' : error.message}</p>
        <Link to="/playlists" className="btn btn-ghost">
          All playlists
        </Link>
      </div>
    );
  }
  if (isPending || !p) return <div className="pls" aria-busy="true" />;

  const byId = new Map(p.items.map((it) => [it.item_id, it]));
  const items: PlaylistItem[] = (order ?? p.items.map((it) => it.item_id)).map((iid) => byId.get(iid)).filter((x): x is PlaylistItem => !!x);

  const commit = async (ids: number[]) => {
    const before = p;
    // Shown at once in the new order; the server's answer confirms it.
    store({ ...p, items: ids.map((iid) => byId.get(iid)!).filter(Boolean) });
    setOrder(null);
    try {
      store(await reorderItems(id, ids));
    } catch (e) {
      store(before);
      fail(e);
    }
  };
  const move = (from: number, to: number) => {
    const ids = moveItem(
      items.map((it) => it.item_id),
      from,
      to,
    );
    const t = items[from];
    setLive(`${t?.video.title ?? 'Item'} moved to position ${Math.max(0, Math.min(items.length - 1, to)) + 1}`);
    void commit(ids);
  };

  const onHandleDown = (e: ReactPointerEvent, index: number, itemId: number) => {
    if (e.button !== 0) return;
    e.preventDefault();
    const rows = Array.from(listRef.current?.querySelectorAll<HTMLElement>('[data-item]') ?? []);
    const mids = rows.map((r) => {
      const b = r.getBoundingClientRect();
      return b.top + b.height / 2;
    });
    (e.currentTarget as Element).setPointerCapture?.(e.pointerId);
    setDrag({ itemId, from: index, mids, pointerId: e.pointerId });
    setOrder(items.map((it) => it.item_id));
  };
  const onHandleMove = (e: ReactPointerEvent) => {
    if (!drag || e.pointerId !== drag.pointerId) return;
    const to = dropIndex(drag.mids, drag.from, e.clientY);
    const base = p.items.map((it) => it.item_id);
    const start = base.indexOf(drag.itemId);
    setOrder(moveItem(base, start, to));
  };
  const onHandleUp = (e: ReactPointerEvent) => {
    if (!drag || e.pointerId !== drag.pointerId) return;
    const ids = order ?? p.items.map((it) => it.item_id);
    setDrag(null);
    const changed = ids.some((x, i) => x !== p.items[i]?.item_id);
    if (changed) void commit(ids);
    else setOrder(null);
  };
  const onHandleKey = (e: KeyboardEvent, index: number) => {
    if (e.key === 'ArrowUp' && index > 0) {
      e.preventDefault();
      move(index, index - 1);
    } else if (e.key === 'ArrowDown' && index < items.length - 1) {
      e.preventDefault();
      move(index, index + 1);
    }
  };

  const play = (shuffle: boolean, startItem?: number) => {
    const first = playPlaylist({ ...p, items }, shuffle, startItem);
    if (first) navigate(`/watch/${first}`);
    else toast('Nothing in this playlist can be played yet');
  };

  return (
    <div className="pls">
      <Link to="/playlists" className="btn btn-ghost btn-sm pls-back">
        <ArrowLeft size={16} aria-hidden /> Playlists
      </Link>
      <header className="pl-head">
        <div className="pl-head-text">
          <h1 className="pls-title">{p.name}</h1>
          <p className="pl-meta tabular">
            {plural(p.count, 'video')} · {duration(p.duration) || '0:00'}
          </p>
          {editing ? (
            <form
              className="stack"
              onSubmit={(e) => {
                e.preventDefault();
                setEditing(false);
                updatePlaylist(id, { description }).then(() => qc.invalidateQueries({ queryKey: playlistKey(id) }), fail);
              }}
            >
              <label className="field">
                <span className="field-label">Description</span>
                {/* eslint-disable-next-line jsx-a11y/no-autofocus -- the field this was opened for takes focus as it appears */}
                <textarea className="input textarea" rows={3} value={description} autoFocus onChange={(e) => setDescription(e.target.value)} />
              </label>
              <div className="row-gap pl-row-start">
                <button type="submit" className="btn btn-primary btn-sm">
                  Save
                </button>
                <button type="button" className="btn btn-ghost btn-sm" onClick={() => setEditing(false)}>
                  Cancel
                </button>
              </div>
            </form>
          ) : (
            <div className="pl-desc">
              <p>{p.description || <span className="pl-faint">No description</span>}</p>
              <button
                type="button"
                className="icon-btn icon-btn-sm"
                aria-label="Edit description"
                onClick={() => {
                  setDescription(p.description);
                  setEditing(true);
                }}
              >
                <Pencil size={16} aria-hidden />
              </button>
            </div>
          )}
        </div>
        <div className="row-gap pl-row-start">
          <button type="button" className="btn btn-primary" disabled={!items.length} onClick={() => play(false)}>
            <Play size={16} aria-hidden /> Play all
          </button>
          <button type="button" className="btn btn-ghost" disabled={!items.length} onClick={() => play(true)}>
            <Shuffle size={16} aria-hidden /> Shuffle
          </button>
        </div>
      </header>

      {items.length === 0 ? (
        <div className="empty">
          <ListMusic size={40} aria-hidden />
          <h2>This playlist is empty</h2>
          <p>Add videos from the player with “Playlist”.</p>
        </div>
      ) : (
        <ol ref={listRef} className="pl-items" aria-label="Videos in this playlist">
          {items.map((it, i) => {
            const v = it.video;
            const title = v.locked ? 'Locked video' : v.title;
            return (
              <li key={it.item_id} data-item={it.item_id} className={`pl-item${drag?.itemId === it.item_id ? ' is-dragging' : ''}`}>
                <button
                  type="button"
                  className="pl-handle"
                  aria-label={`Reorder ${title} (arrow keys move it)`}
                  onPointerDown={(e) => onHandleDown(e, i, it.item_id)}
                  onPointerMove={onHandleMove}
                  onPointerUp={onHandleUp}
                  onPointerCancel={() => {
                    setDrag(null);
                    setOrder(null);
                  }}
                  onKeyDown={(e) => onHandleKey(e, i)}
                >
                  <GripVertical size={18} aria-hidden />
                </button>
                <span className="plist-num tabular" aria-hidden>
                  {i + 1}
                </span>
                <button type="button" className="plist-main" onClick={() => play(false, it.item_id)} disabled={v.status !== 'ready' || !!v.deleted_at}>
                  {v.v.thumb > 0 && !v.locked ? (
                    <img className="plist-thumb" src={thumbUrl(v, 320)} alt="" width={96} height={54} loading="lazy" decoding="async" />
                  ) : (
                    <span className="plist-thumb" aria-hidden />
                  )}
                  <span className="plist-text">
                    <span className="plist-title pl-item-title">{title}</span>
                    <span className="plist-meta tabular">
                      {duration(v.duration)}
                      {v.deleted_at ? ' · in the trash' : v.status !== 'ready' ? ` · ${v.status}` : ''}
                    </span>
                  </span>
                </button>
                <Popover label={`More for ${title}`} className="icon-btn icon-btn-sm" button={<MoreHorizontal size={16} aria-hidden />}>
                  {(close) => (
                    <div className="menu" role="menu">
                      <button type="button" role="menuitem" className="menu-item" disabled={i === 0} onClick={() => { close(); move(i, 0); }}>
                        <ArrowUpToLine size={16} aria-hidden /> Move to top
                      </button>
                      <button type="button" role="menuitem" className="menu-item" disabled={i === items.length - 1} onClick={() => { close(); move(i, items.length - 1); }}>
                        <ArrowDownToLine size={16} aria-hidden /> Move to bottom
                      </button>
                      <button
                        type="button"
                        role="menuitem"
                        className="menu-item"
                        onClick={() => {
                          close();
                          removeItem(id, it.item_id).then((pl) => {
                            store(pl);
                            toast(`Removed ${title}`);
                          }, fail);
                        }}
                      >
                        <Trash2 size={16} aria-hidden /> Remove from playlist
                      </button>
                    </div>
                  )}
                </Popover>
              </li>
            );
          })}
        </ol>
      )}
      <p className="sr-only" role="status">
        {live}
      </p>
    </div>
  );
}

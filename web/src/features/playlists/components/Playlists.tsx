import { useQuery, useQueryClient } from '@tanstack/react-query';
import { ListMusic, MoreHorizontal, Pin, Play, Plus, Search, Shuffle, Sparkles } from 'lucide-react';
import { useEffect, useState } from 'react';
import { Link, useNavigate } from 'react-router-dom';
import { Dialog } from '@/components/ui/Dialog';
import { Popover } from '@/components/ui/Popover';
import { PromptDialog } from '@/components/ui/PromptDialog';
import { RowList } from '@/components/ui/RowList';
import { toast } from '@/components/ui/toasts';
import { thumbSrcSet, thumbUrl } from '@/components/video/media';
import { duration, plural } from '@/lib/format';
import { appTitle } from '@/lib/title';
import type { SavedSearch } from '@/lib/types';
import { toParams, fromParams } from '@/features/library';
import {
  createPlaylist,
  deletePlaylist,
  deleteSearch,
  getPlaylist,
  listPlaylists,
  playPlaylist,
  playSearch,
  updatePlaylist,
  updateSearch,
  type PlaylistInfo,
} from '../api/playlists';
import '../playlists.css';
import { useBoot } from '@/lib/serverCache';

export const playlistsKey = ['playlists'] as const;

// The library address that shows a saved search's videos.
export function searchHref(s: SavedSearch): string {
  const f = fromParams(new URLSearchParams(Object.entries(s.query ?? {}).map(([k, v]) => [k, Array.isArray(v) ? v.join(',') : typeof v === 'boolean' ? (v ? '1' : '0') : String(v)])));
  const qs = toParams(f).toString();
  return qs ? `/?${qs}` : '/';
}

type Rename = { kind: 'playlist'; id: string; name: string } | { kind: 'search'; id: number; name: string };
type Removal = { kind: 'playlist'; id: string; name: string } | { kind: 'search'; id: number; name: string };

export default function Playlists() {
  const qc = useQueryClient();
  const navigate = useNavigate();
  const searches = useBoot((b) => b.searches) ?? [];
  const bootPlaylists = useBoot((b) => b.playlists);
  const { data, isPending } = useQuery({ queryKey: playlistsKey, queryFn: ({ signal }) => listPlaylists(signal) });
  const [creating, setCreating] = useState(false);
  const [renaming, setRenaming] = useState<Rename | null>(null);
  const [removing, setRemoving] = useState<Removal | null>(null);

  useEffect(() => {
    document.title = appTitle('Playlists');
  }, []);
  // The bootstrap is refreshed on every change of playlists: follow it.
  useEffect(() => {
    void qc.invalidateQueries({ queryKey: playlistsKey });
  }, [bootPlaylists, qc]);

  const fail = (e: unknown) => toast((e as Error).message, { tone: 'error' });
  const refresh = () => qc.invalidateQueries({ queryKey: playlistsKey });

  const play = async (p: PlaylistInfo, shuffle: boolean) => {
    try {
      const first = playPlaylist(await getPlaylist(p.id), shuffle);
      if (first) navigate(`/watch/${first}`);
      else toast('Nothing in this playlist can be played yet');
    } catch (e) {
      fail(e);
    }
  };
  const playSmart = async (s: SavedSearch, shuffle: boolean) => {
    try {
      const first = await playSearch(s, shuffle);
      if (first) navigate(`/watch/${first}`);
      else toast('No ready videos match this search');
    } catch (e) {
      fail(e);
    }
  };

  const playlists = data ?? [];
  return (
    <div className="pls">
      <header className="pls-head">
        <h1 className="pls-title">Playlists</h1>
        <button type="button" className="btn btn-primary" onClick={() => setCreating(true)}>
          <Plus size={16} aria-hidden /> New playlist
        </button>
      </header>

      {isPending ? (
        <ul className="pls-grid" aria-busy="true" aria-label="Playlists">
          {Array.from({ length: 4 }, (_, i) => (
            <li key={i} className="pl-card pl-ghost" />
          ))}
        </ul>
      ) : playlists.length === 0 ? (
        <div className="empty">
          <ListMusic size={40} aria-hidden />
          <h2>No playlists yet</h2>
          <p>Create one here, or add a video to a new playlist from the player.</p>
        </div>
      ) : (
        <ul className="pls-grid" aria-label="Playlists">
          {playlists.map((p) => (
            <li key={p.id} className="pl-card">
              <Link to={`/playlists/${p.id}`} className="pl-link">
                <div className="pl-cover">
                  {p.cover && !p.cover.locked && p.cover.v.thumb > 0 ? (
                    <img src={thumbUrl(p.cover, 640)} srcSet={thumbSrcSet(p.cover)} sizes="320px" alt="" width={320} height={180} loading="lazy" decoding="async" />
                  ) : (
                    <ListMusic size={32} aria-hidden />
                  )}
                  <span className="pl-count tabular">{plural(p.count, 'video')}</span>
                </div>
                <span className="pl-name">
                  {p.pinned && <Pin size={14} aria-label="Pinned" />} {p.name}
                </span>
                <span className="pl-meta tabular">{duration(p.duration) || '0:00'}</span>
              </Link>
              <div className="pl-actions">
                <button type="button" className="icon-btn icon-btn-sm" aria-label={`Play ${p.name}`} disabled={!p.count} onClick={() => void play(p, false)}>
                  <Play size={16} aria-hidden />
                </button>
                <button type="button" className="icon-btn icon-btn-sm" aria-label={`Shuffle ${p.name}`} disabled={!p.count} onClick={() => void play(p, true)}>
                  <Shuffle size={16} aria-hidden />
                </button>
                <Popover label={`More for ${p.name}`} className="icon-btn icon-btn-sm" button={<MoreHorizontal size={16} aria-hidden />}>
                  {(close) => (
                    <div className="menu" role="menu">
                      <button type="button" role="menuitem" className="menu-item" onClick={() => { close(); setRenaming({ kind: 'playlist', id: p.id, name: p.name }); }}>
                        Rename
                      </button>
                      <button
                        type="button"
                        role="menuitem"
                        className="menu-item"
                        onClick={() => {
                          close();
                          updatePlaylist(p.id, { pinned: !p.pinned }).then(refresh, fail);
                        }}
                      >
                        {p.pinned ? 'Unpin from the top bar' : 'Pin to the top bar'}
                      </button>
                      <button type="button" role="menuitem" className="menu-item" onClick={() => { close(); setRemoving({ kind: 'playlist', id: p.id, name: p.name }); }}>
                        Delete
                      </button>
                    </div>
                  )}
                </Popover>
              </div>
            </li>
          ))}
        </ul>
      )}

      <section className="pls-smart" aria-labelledby="smart-head">
        <h2 id="smart-head" className="pls-subtitle">
          <Sparkles size={18} aria-hidden /> Smart playlists
        </h2>
        {searches.length === 0 ? (
          <p className="panel-empty">
            <Search size={18} aria-hidden /> Save a search in the library to keep it here as a smart playlist.
          </p>
        ) : (
          <RowList label="Smart playlists">
            {searches.map((s) => (
              <li key={s.id} className="plist-item">
                <Link to={searchHref(s)} className="plist-main">
                  <span className="plist-text">
                    <span className="plist-title">
                      {s.pinned && <Pin size={14} aria-label="Pinned" />} {s.name}
                    </span>
                    <span className="plist-meta">Open in the library</span>
                  </span>
                </Link>
                <button type="button" className="icon-btn icon-btn-sm" aria-label={`Play ${s.name}`} onClick={() => void playSmart(s, false)}>
                  <Play size={16} aria-hidden />
                </button>
                <button type="button" className="icon-btn icon-btn-sm" aria-label={`Shuffle ${s.name}`} onClick={() => void playSmart(s, true)}>
                  <Shuffle size={16} aria-hidden />
                </button>
                <Popover label={`More for ${s.name}`} className="icon-btn icon-btn-sm" button={<MoreHorizontal size={16} aria-hidden />}>
                  {(close) => (
                    <div className="menu" role="menu">
                      <button type="button" role="menuitem" className="menu-item" onClick={() => { close(); setRenaming({ kind: 'search', id: s.id, name: s.name }); }}>
                        Rename
                      </button>
                      <button
                        type="button"
                        role="menuitem"
                        className="menu-item"
                        onClick={() => {
                          close();
                          updateSearch(s.id, { pinned: !s.pinned }).catch(fail);
                        }}
                      >
                        {s.pinned ? 'Unpin from the top bar' : 'Pin to the top bar'}
                      </button>
                      <button type="button" role="menuitem" className="menu-item" onClick={() => { close(); setRemoving({ kind: 'search', id: s.id, name: s.name }); }}>
                        Delete
                      </button>
                    </div>
                  )}
                </Popover>
              </li>
            ))}
          </RowList>
        )}
      </section>

      <PromptDialog
        open={creating}
        title="New playlist"
        label="Name"
        confirm="Create"
        onClose={() => setCreating(false)}
        onSubmit={(name) => {
          setCreating(false);
          createPlaylist(name).then((p) => {
            void refresh();
            navigate(`/playlists/${p.id}`);
          }, fail);
        }}
      />
      {renaming && (
        <PromptDialog
          open
          key={`${renaming.kind}-${renaming.id}`}
          title={renaming.kind === 'playlist' ? 'Rename playlist' : 'Rename smart playlist'}
          label="Name"
          confirm="Rename"
          initial={renaming.name}
          onClose={() => setRenaming(null)}
          onSubmit={(name) => {
            const r = renaming;
            setRenaming(null);
            (r.kind === 'playlist' ? updatePlaylist(r.id, { name }).then(refresh) : updateSearch(r.id, { name })).catch(fail);
          }}
        />
      )}
      <Dialog
        open={!!removing}
        title={removing?.kind === 'search' ? 'Delete smart playlist' : 'Delete playlist'}
        onClose={() => setRemoving(null)}
        footer={
          <>
            <button type="button" className="btn btn-ghost" onClick={() => setRemoving(null)}>
              Cancel
            </button>
            <button
              type="button"
              className="btn btn-danger"
              onClick={() => {
                const r = removing!;
                setRemoving(null);
                (r.kind === 'playlist' ? deletePlaylist(r.id).then(refresh) : deleteSearch(r.id)).then(() => toast(`Deleted ${r.name}`), fail);
              }}
            >
              Delete
            </button>
          </>
        }
      >
        <p>“{removing?.name}” will be deleted. The videos in it stay in the library.</p>
      </Dialog>
    </div>
  );
}

import { useQuery } from '@tanstack/react-query';
import { ArrowLeft, Download, ListEnd, ListPlus, ListStart, Plus } from 'lucide-react';
import { useCallback, useEffect, useId, useMemo, useRef, useState } from 'react';
import { Link, useNavigate, useParams, useSearchParams } from 'react-router-dom';
import { Popover } from '@/components/ui/Popover';
import { PromptDialog } from '@/components/ui/PromptDialog';
import { toast } from '@/components/ui/toasts';
import { downloadUrl, videoUrl } from '@/components/video/media';
import { ApiError } from '@/lib/api';
import { usePrefs } from '@/lib/prefs';
import { appTitle } from '@/lib/title';
import { appendItems, createPlaylist } from '@/features/playlists';
import { QueuePanel, addIds, currentQueue, nextIndex, previousIndex, useQueue } from '@/features/queue';
import { fetchVideoDetail, useBoot, useVideo } from '@/lib/serverCache';
import { queryKeys } from '@/lib/queryKeys';
import { fullFromLite, type VideoFull } from '../api';
import { Player, type PlayerHandle } from './Player';
import { UpNext } from './UpNext';
import { ChaptersPanel } from './panels/ChaptersPanel';
import { ClipsPanel } from './panels/ClipsPanel';
import { DetailsPanel } from './panels/DetailsPanel';
import { PosterPanel } from './panels/PosterPanel';
import { LockedVideo } from './LockedVideo';
import { RelatedPanel } from './panels/RelatedPanel';
import '../watch.css';

const TABS = [
  ['queue', 'Queue'],
  ['details', 'Details'],
  ['chapters', 'Chapters'],
  ['clips', 'Clips'],
  ['poster', 'Poster'],
  ['related', 'Related'],
] as const;
type Tab = (typeof TABS)[number][0];

// Preloading starts this close to the end.
const PRELOAD_BEFORE_END = 20;

function AddToPlaylist({ id }: { id: string }) {
  const playlists = useBoot((b) => b.playlists) ?? [];
  const [naming, setNaming] = useState(false);
  const add = async (pid: string, name: string) => {
    try {
      await appendItems(pid, [id]);
      toast(`Added to ${name}`, { tone: 'success' });
    } catch (e) {
      toast((e as Error).message, { tone: 'error' });
    }
  };
  return (
    <>
      <Popover label="Add to playlist" className="btn btn-ghost btn-sm" button={<><ListPlus size={16} aria-hidden /> Playlist</>}>
        {(close) => (
          <div className="menu" role="menu" aria-label="Add to playlist">
            {playlists.map((p) => (
              <button
                key={p.id}
                type="button"
                role="menuitem"
                className="menu-item"
                onClick={() => {
                  close();
                  void add(p.id, p.name);
                }}
              >
                {p.name}
              </button>
            ))}
            <button
              type="button"
              role="menuitem"
              className="menu-item"
              onClick={() => {
                close();
                setNaming(true);
              }}
            >
              <Plus size={16} aria-hidden /> New playlist…
            </button>
          </div>
        )}
      </Popover>
      <PromptDialog
        open={naming}
        title="New playlist"
        label="Name"
        confirm="Create"
        onClose={() => setNaming(false)}
        onSubmit={(name) => {
          setNaming(false);
          createPlaylist(name, [id]).then(
            () => toast(`Added to ${name}`, { tone: 'success' }),
            (e: Error) => toast(e.message, { tone: 'error' }),
          );
        }}
      />
    </>
  );
}

// The playable file, and the kept original when there is one.
function DownloadButton({ id, original }: { id: string; original: boolean }) {
  if (!original) {
    return (
      <a href={downloadUrl(id)} download className="btn btn-ghost btn-sm">
        <Download size={16} aria-hidden /> Download
      </a>
    );
  }
  return (
    <Popover label="Download" className="btn btn-ghost btn-sm" button={<><Download size={16} aria-hidden /> Download</>}>
      {(close) => (
        <div className="menu" role="menu" aria-label="Download">
          <a role="menuitem" className="menu-item" href={downloadUrl(id)} download onClick={close}>
            Playable video (MP4)
          </a>
          <a role="menuitem" className="menu-item" href={downloadUrl(id, true)} download onClick={close}>
            Original file
          </a>
        </div>
      )}
    </Popover>
  );
}

export default function Watch() {
  const { id = '' } = useParams();
  const [search] = useSearchParams();
  const navigate = useNavigate();
  const privateTitles = usePrefs((s) => s.privateTitles);
  const theater = usePrefs((s) => s.theater);
  const autoplayNext = usePrefs((s) => s.autoplayNext);
  const countdown = usePrefs((s) => s.nextCountdown);
  const preloadNext = usePrefs((s) => s.preloadNext);
  const player = useRef<PlayerHandle | null>(null);
  const [tab, setTab] = useState<Tab>('queue');
  const [upNext, setUpNext] = useState<number | null>(null);
  const [nearEnd, setNearEnd] = useState(false);
  const tabsId = useId();

  const lite = useVideo(id);
  const { data: v, error, isPlaceholderData } = useQuery<VideoFull>({
    queryKey: queryKeys.videoDetail(id),
    queryFn: ({ signal }) => fetchVideoDetail(id, signal),
    // A card's record is enough to start playing while the details load.
    placeholderData: lite ? fullFromLite(lite) : undefined,
  });

  // The detail follows the server through the event stream: a pushed change of this video (or
  // of one of its clips) is merged in and fetched again.

  useEffect(() => {
    document.title = appTitle(v && !v.locked && !privateTitles ? v.title : 'Watch');
  }, [v?.title, v?.locked, privateTitles]); // eslint-disable-line react-hooks/exhaustive-deps

  // The queue follows the video on screen when it holds it.
  const q = useQueue();
  useEffect(() => {
    const s = useQueue.getState();
    if (s.ids[s.index] === id) return;
    const i = s.ids.indexOf(id);
    if (i >= 0) s.set({ index: i });
  }, [id]);
  const inQueue = q.ids[q.index] === id;
  const nextI = inQueue ? nextIndex(q, true) : null;
  const prevI = inQueue ? previousIndex(q) : null;
  const nextId = nextI !== null ? q.ids[nextI] : null;
  const nextVideo = useVideo(nextId ?? '');
  const { data: nextFull } = useQuery({
    queryKey: queryKeys.videoDetail(nextId ?? ''),
    queryFn: ({ signal }) => fetchVideoDetail(nextId!, signal),
    enabled: !!nextId && nextId !== id && (nearEnd || upNext !== null),
  });

  useEffect(() => {
    setUpNext(null);
    setNearEnd(false);
  }, [id]);

  const go = useCallback(
    (i: number | null) => {
      if (i === null) return;
      const s = useQueue.getState();
      const to = s.ids[i];
      if (!to) return;
      setUpNext(null);
      s.set({ index: i });
      navigate(`/watch/${to}`);
    },
    [navigate],
  );
  const onNext = useCallback(() => go(nextIndex(currentQueue(), true)), [go]);
  const onPrevious = useCallback(() => go(previousIndex(currentQueue())), [go]);
  const onEnded = useCallback(() => {
    const s = currentQueue();
    if (s.ids[s.index] !== id) return;
    const i = nextIndex(s, false);
    if (i === null) return;
    if (i === s.index) {
      player.current?.restart();
      return;
    }
    setUpNext(i);
  }, [id]);

  // Near the end the next item is fetched and its file preloaded.
  useEffect(() => {
    if (!nextId || !preloadNext) return;
    const t = setInterval(() => {
      const p = player.current;
      if (!p) return;
      const d = p.duration();
      if (d && p.time() >= Math.max(d * 0.5, d - PRELOAD_BEFORE_END)) {
        setNearEnd(true);
        clearInterval(t);
      }
    }, 1000);
    return () => clearInterval(t);
  }, [nextId, preloadNext, id]);
  const preloadSrc = nearEnd && preloadNext && nextFull && nextFull.v.file > 0 && !nextFull.locked ? videoUrl(nextFull) : null;

  const startAt = useMemo(() => {
    const t = Number(search.get('t'));
    return search.has('t') && Number.isFinite(t) && t >= 0 ? t : null;
  }, [search]);

  if (error) {
    const missing = error instanceof ApiError && error.status === 404;
    return (
      <div className="empty">
        <h1>{missing ? 'Not found' : "Couldn't load this video"}</h1>
        <p>{missing ? 'This video is not in the library.' : error.message}</p>
        <Link to="/" className="btn btn-ghost">
          Back to the library
        </Link>
      </div>
    );
  }

  const playable = v && v.v.file > 0 && !v.locked;
  const title = v ? (v.locked ? 'Locked video' : v.title) : '\u00a0';
  const queueAdd = (next: boolean) => {
    useQueue.getState().set(addIds(currentQueue(), [id], next));
    toast(next ? 'Plays next' : 'Added to the queue');
  };

  return (
    <div className={`watch${theater ? ' is-theater' : ''}`}>
      <div className="watch-main">
        <div className="watch-stage">
          {v && playable ? (
            <Player
              v={v}
              startAt={startAt}
              handle={player}
              hasNext={nextI !== null}
              hasPrevious={prevI !== null}
              onNext={onNext}
              onPrevious={onPrevious}
              onEnded={onEnded}
              preloadSrc={preloadSrc}
              overlay={
                upNext !== null ? (
                  <UpNext
                    next={nextVideo ?? nextFull}
                    seconds={autoplayNext ? Math.max(0, countdown) : null}
                    onPlay={() => go(upNext)}
                    onCancel={() => setUpNext(null)}
                  />
                ) : null
              }
            />
          ) : (
            <div className="player player-wait">
              {v?.locked ? <LockedVideo id={id} /> : <p>{v ? 'This video is still being processed.' : ''}</p>}
            </div>
          )}
        </div>
        <header className="watch-head">
          <div className="watch-head-text">
            <h1 className="watch-title">{title}</h1>
            {v?.parent && (
              <p className="watch-sub">
                Clip of <Link to={`/watch/${v.parent.id}`}>{privateTitles ? 'the source video' : v.parent.title}</Link>
              </p>
            )}
          </div>
          <div className="row-gap">
            <Link to="/" className="btn btn-ghost btn-sm">
              <ArrowLeft size={16} aria-hidden /> Library
            </Link>
            <button type="button" className="btn btn-ghost btn-sm" onClick={() => queueAdd(true)}>
              <ListStart size={16} aria-hidden /> Play next
            </button>
            <button type="button" className="btn btn-ghost btn-sm" onClick={() => queueAdd(false)}>
              <ListEnd size={16} aria-hidden /> Add to queue
            </button>
            <AddToPlaylist id={id} />
            {v && playable && !v.locked && <DownloadButton id={id} original={v.has_original} />}
          </div>
        </header>
        {v?.description && !v.locked && <p className="watch-desc">{v.description}</p>}
      </div>
      <aside className="watch-side" aria-label="About this video">
        <div className="tabs" role="tablist" aria-label="Panels">
          {TABS.map(([key, label]) => (
            <button
              key={key}
              type="button"
              role="tab"
              id={`${tabsId}-${key}`}
              aria-selected={tab === key}
              aria-controls={`${tabsId}-panel`}
              tabIndex={tab === key ? 0 : -1}
              className="tab"
              onClick={() => setTab(key)}
              onKeyDown={(e) => {
                const i = TABS.findIndex(([k]) => k === tab);
                const d = e.key === 'ArrowRight' ? 1 : e.key === 'ArrowLeft' ? -1 : 0;
                if (!d) return;
                e.preventDefault();
                e.stopPropagation();
                const nk = TABS[(i + d + TABS.length) % TABS.length][0];
                setTab(nk);
                document.getElementById(`${tabsId}-${nk}`)?.focus();
              }}
            >
              {label}
            </button>
          ))}
        </div>
        <div className="tab-panel" role="tabpanel" id={`${tabsId}-panel`} aria-labelledby={`${tabsId}-${tab}`}>
          {tab === 'queue' && <QueuePanel currentId={id} />}
          {v && isPlaceholderData && tab !== 'queue' && tab !== 'related' && <div className="panel-body" aria-busy="true" />}
          {v && !isPlaceholderData && tab === 'details' && (v.locked ? <p className="panel-empty">Unlock this video to see and change its details.</p> : <DetailsPanel v={v} />)}
          {v && !isPlaceholderData && tab === 'chapters' && <ChaptersPanel v={v} player={player} />}
          {v && !isPlaceholderData && tab === 'clips' && <ClipsPanel v={v} player={player} />}
          {v && !isPlaceholderData && tab === 'poster' && <PosterPanel v={v} player={player} />}
          {tab === 'related' && <RelatedPanel id={id} />}
        </div>
      </aside>
    </div>
  );
}

import { ListVideo, Repeat, Repeat1, Shuffle, Trash2, X } from 'lucide-react';
import { useNavigate } from 'react-router-dom';
import { duration as fmt } from '@/lib/format';
import { useBoot } from '@/lib/serverCache';
import { removeAt, withShuffle, type Repeat as RepeatMode } from './queue';
import { currentQueue, useQueue } from './store';
import { useQueueVideos } from './useQueueVideos';
import { RowList } from '@/components/ui/RowList';

const NEXT_REPEAT: Record<RepeatMode, RepeatMode> = { off: 'all', all: 'one', one: 'off' };
const REPEAT_LABEL: Record<RepeatMode, string> = { off: 'Repeat: off', all: 'Repeat: all', one: 'Repeat: one' };

// The play queue beside the player: what plays next, shuffle and repeat.
export function QueuePanel({ currentId }: { currentId: string }) {
  const q = useQueue();
  const navigate = useNavigate();
  const byId = useQueueVideos(q.ids);
  const active = q.ids[q.index] === currentId;
  // After a reload only the playlist's id comes back with the queue; its name is in the bootstrap.
  const playlistName = useBoot((b) => (q.playlistId ? b.playlists.find((p) => p.id === q.playlistId)?.name : undefined));

  if (!q.ids.length) {
    return (
      <div className="panel-body">
        <p className="panel-empty">
          <ListVideo size={20} aria-hidden /> The queue is empty. Play a playlist, or add videos with “Add to queue”.
        </p>
      </div>
    );
  }
  return (
    <div className="panel-body">
      <div className="row-gap queue-head">
        <p className="queue-title">
          {q.title || playlistName || 'Queue'} <span className="tabular queue-pos">{active ? `${q.index + 1} / ${q.ids.length}` : `${q.ids.length} videos`}</span>
        </p>
        <button
          type="button"
          className="icon-btn icon-btn-sm"
          aria-label="Shuffle"
          aria-pressed={q.shuffle}
          onClick={() => useQueue.getState().set(withShuffle(currentQueue(), !q.shuffle))}
        >
          <Shuffle size={16} aria-hidden />
        </button>
        <button
          type="button"
          className="icon-btn icon-btn-sm"
          aria-label={REPEAT_LABEL[q.repeat]}
          aria-pressed={q.repeat !== 'off'}
          onClick={() => useQueue.getState().set({ repeat: NEXT_REPEAT[q.repeat] })}
        >
          {q.repeat === 'one' ? <Repeat1 size={16} aria-hidden /> : <Repeat size={16} aria-hidden />}
        </button>
        <button
          type="button"
          className="icon-btn icon-btn-sm"
          aria-label="Clear the queue"
          onClick={() => useQueue.getState().replace({ ids: [], index: 0, playlistId: null, shuffle: false, repeat: 'off' })}
        >
          <Trash2 size={16} aria-hidden />
        </button>
      </div>
      <RowList ordered label="Queue">
        {q.ids.map((id, i) => {
          const v = byId[id];
          const title = v ? (v.locked ? 'Locked video' : v.title) : '…';
          const current = i === q.index;
          return (
            <li key={`${id}-${i}`} className={`plist-item${current ? ' is-current' : ''}`} aria-current={current ? 'true' : undefined}>
              <button
                type="button"
                className="plist-main"
                onClick={() => {
                  useQueue.getState().set({ index: i });
                  navigate(`/watch/${id}`);
                }}
              >
                <span className="plist-num tabular" aria-hidden>
                  {i + 1}
                </span>
                <span className="plist-text">
                  <span className="plist-title">{title}</span>
                  <span className="plist-meta tabular">{v ? fmt(v.duration) : ''}</span>
                </span>
              </button>
              <button type="button" className="icon-btn icon-btn-sm" aria-label={`Remove ${title} from the queue`} onClick={() => useQueue.getState().set(removeAt(currentQueue(), i))}>
                <X size={16} aria-hidden />
              </button>
            </li>
          );
        })}
      </RowList>
    </div>
  );
}

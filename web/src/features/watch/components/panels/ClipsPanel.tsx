import { useQueryClient } from '@tanstack/react-query';
import { Scissors } from 'lucide-react';
import { useEffect, useState, type FormEvent, type MutableRefObject } from 'react';
import { Link } from 'react-router-dom';
import { RowList } from '@/components/ui/RowList';
import { toast } from '@/components/ui/toasts';
import { duration as fmt } from '@/lib/format';
import { putVideo } from '@/lib/serverCache';
import { queryKeys } from '@/lib/queryKeys';
import { createClip, type VideoFull } from '../../api';
import type { PlayerHandle } from '../Player';

const r1 = (x: number) => Math.round(x * 10) / 10;

// Marks in and out at the playhead and cuts a clip; lists the clips already made.
export function ClipsPanel({ v, player }: { v: VideoFull; player: MutableRefObject<PlayerHandle | null> }) {
  const qc = useQueryClient();
  const [start, setStart] = useState<number | null>(null);
  const [end, setEnd] = useState<number | null>(null);
  const [title, setTitle] = useState('');
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    setStart(null);
    setEnd(null);
    setTitle('');
  }, [v.id]);

  const valid = start !== null && end !== null && end > start;
  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (!valid) return;
    setBusy(true);
    try {
      const clip = await createClip(v.id, start!, end!, title.trim() || `${v.title} (clip)`);
      putVideo(clip);
      toast('Clip created — it is being cut now', { tone: 'success' });
      setStart(null);
      setEnd(null);
      setTitle('');
      await qc.invalidateQueries({ queryKey: queryKeys.videoDetail(v.id) });
    } catch (err) {
      toast((err as Error).message, { tone: 'error' });
    } finally {
      setBusy(false);
    }
  };

  return (
    <div className="panel-body">
      <form className="stack" onSubmit={submit}>
        <div className="row-gap">
          <button type="button" className="btn btn-ghost btn-sm" onClick={() => setStart(r1(player.current?.time() ?? 0))}>
            Mark in
          </button>
          <span className="tabular clip-mark" aria-label="Clip start">
            {start === null ? '–' : fmt(start)}
          </span>
          <button type="button" className="btn btn-ghost btn-sm" onClick={() => setEnd(r1(player.current?.time() ?? 0))}>
            Mark out
          </button>
          <span className="tabular clip-mark" aria-label="Clip end">
            {end === null ? '–' : fmt(end)}
          </span>
        </div>
        <label className="field">
          <span className="field-label">Clip title</span>
          <input className="input" value={title} placeholder={`${v.title} (clip)`} onChange={(e) => setTitle(e.target.value)} />
        </label>
        {start !== null && end !== null && end <= start && <p className="field-error">The end must come after the start.</p>}
        <div>
          <button type="submit" className="btn btn-primary btn-sm" disabled={!valid || busy}>
            <Scissors size={16} aria-hidden /> Create clip
          </button>
        </div>
      </form>
      {v.clips.length === 0 ? (
        <p className="panel-empty">No clips of this video yet.</p>
      ) : (
        <RowList label="Clips">
          {v.clips.map((c) => (
            <li key={c.id} className="plist-item">
              <Link to={`/watch/${c.id}`} className="plist-main">
                <span className="plist-text">
                  <span className="plist-title">{c.locked ? 'Locked clip' : c.title}</span>
                  <span className="plist-meta tabular">
                    {fmt(c.duration)}
                    {c.status !== 'ready' ? ` · ${c.status}` : ''}
                  </span>
                </span>
              </Link>
            </li>
          ))}
        </RowList>
      )}
    </div>
  );
}

import { useQueryClient } from '@tanstack/react-query';
import { Clock, Heart, Pencil } from 'lucide-react';
import { useEffect, useState, type FormEvent } from 'react';
import { Link } from 'react-router-dom';
import { toast } from '@/components/ui/toasts';
import { date, duration, resolution, size } from '@/lib/format';
import { putVideo, useBoot } from '@/lib/serverCache';
import { queryKeys } from '@/lib/queryKeys';
import { patchVideo, type DetailsChange, type VideoFull } from '../../api';
import { SubtitlesSection } from './SubtitlesSection';

const tagText = (names: string[]) => names.join(', ');
const parseTags = (text: string) =>
  Array.from(new Set(text.split(',').map((s) => s.trim()).filter(Boolean)));

// Title, description, tags, category, favourite, watch later and subtitles of one video.
export function DetailsPanel({ v }: { v: VideoFull }) {
  const qc = useQueryClient();
  const tags = useBoot((b) => b.tags) ?? [];
  const categories = useBoot((b) => b.categories) ?? [];
  const tagNames = v.tag_ids.map((id) => tags.find((t) => t.id === id)?.name).filter((n): n is string => !!n);
  const [title, setTitle] = useState(v.title);
  const [description, setDescription] = useState(v.description);
  const [tagInput, setTagInput] = useState(tagText(tagNames));
  const [category, setCategory] = useState(v.category_id == null ? '' : String(v.category_id));
  const [busy, setBusy] = useState(false);

  // Another tab or the server changed the video: start over from its record.
  useEffect(() => {
    setTitle(v.title);
    setDescription(v.description);
    setCategory(v.category_id == null ? '' : String(v.category_id));
  }, [v.id, v.title, v.description, v.category_id]);
  useEffect(() => setTagInput(tagText(tagNames)), [v.id, v.tag_ids.join(','), tags.length]); // eslint-disable-line react-hooks/exhaustive-deps

  const apply = async (change: DetailsChange, done?: string) => {
    setBusy(true);
    try {
      const full = await patchVideo(v.id, change);
      qc.setQueryData(queryKeys.videoDetail(v.id), full);
      putVideo(full);
      if (done) toast(done, { tone: 'success' });
    } catch (e) {
      toast((e as Error).message, { tone: 'error' });
    } finally {
      setBusy(false);
    }
  };

  const save = (e: FormEvent) => {
    e.preventDefault();
    const change: DetailsChange = {};
    if (title.trim() !== v.title) change.title = title;
    if (description !== v.description) change.description = description;
    const newTags = parseTags(tagInput);
    if (tagText(newTags) !== tagText(tagNames)) change.tags = newTags;
    const cat = category === '' ? null : Number(category);
    if (cat !== v.category_id) change.category_id = cat;
    if (!Object.keys(change).length) return;
    void apply(change, 'Details saved');
  };

  const facts: Array<[string, string]> = [
    ['Length', duration(v.duration)],
    ['Picture', [resolution(v.width, v.height), v.width && v.height ? `${v.width}×${v.height}` : ''].filter(Boolean).join(' · ')],
    ['Codecs', [v.video_codec, v.audio_codec].filter(Boolean).join(' / ')],
    ['Size', size(v.size)],
    ['Added', date(v.created_at)],
    ['Plays', String(v.play_count)],
    ['File', v.original_name],
  ];

  return (
    <div className="panel-body">
      <div className="row-gap">
        <button type="button" className="btn btn-ghost btn-sm" aria-pressed={v.favorite} disabled={busy} onClick={() => void apply({ favorite: !v.favorite })}>
          <Heart size={16} aria-hidden className={v.favorite ? 'is-on' : ''} /> Favourite
        </button>
        <button type="button" className="btn btn-ghost btn-sm" aria-pressed={v.watch_later} disabled={busy} onClick={() => void apply({ watch_later: !v.watch_later })}>
          <Clock size={16} aria-hidden /> Watch later
        </button>
        {v.v.file > 0 && (
          <Link to={`/edit/${v.id}`} className="btn btn-ghost btn-sm">
            <Pencil size={16} aria-hidden /> Edit video
          </Link>
        )}
      </div>
      <form className="stack" onSubmit={save}>
        <label className="field">
          <span className="field-label">Title</span>
          <input className="input" value={title} onChange={(e) => setTitle(e.target.value)} required />
        </label>
        <label className="field">
          <span className="field-label">Description</span>
          <textarea className="input textarea" rows={3} value={description} onChange={(e) => setDescription(e.target.value)} />
        </label>
        <label className="field">
          <span className="field-label">Tags (separated by commas)</span>
          <input className="input" value={tagInput} list="watch-tag-names" onChange={(e) => setTagInput(e.target.value)} />
          <datalist id="watch-tag-names">
            {tags.map((t) => (
              <option key={t.id} value={t.name} />
            ))}
          </datalist>
        </label>
        <label className="field">
          <span className="field-label">Category</span>
          <select className="input" value={category} onChange={(e) => setCategory(e.target.value)}>
            <option value="">None</option>
            {categories.map((c) => (
              <option key={c.id} value={c.id}>
                {c.name}
              </option>
            ))}
          </select>
        </label>
        <div>
          <button type="submit" className="btn btn-primary btn-sm" disabled={busy || !title.trim()}>
            Save details
          </button>
        </div>
      </form>
      <SubtitlesSection v={v} />
      <dl className="facts">
        {facts
          .filter(([, val]) => val)
          .map(([k, val]) => (
            <div key={k} className="fact">
              <dt>{k}</dt>
              <dd className="tabular">{val}</dd>
            </div>
          ))}
      </dl>
    </div>
  );
}

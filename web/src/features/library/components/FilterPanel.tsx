import { X } from 'lucide-react';
import {
  DURATIONS,
  ORIENTATIONS,
  RESOLUTIONS,
  STATUSES,
  WATCH_STATES,
  durationBucket,
  type Filters,
} from '../api/filters';
import { useBoot } from '@/lib/serverCache';

type Update = (patch: Partial<Filters>) => void;

function Select({
  label,
  value,
  options,
  onChange,
}: {
  label: string;
  value: string;
  options: Array<{ id: string; label: string }>;
  onChange: (v: string) => void;
}) {
  return (
    <label className="field field-inline">
      <span className="field-label">{label}</span>
      <select className="select" value={value} onChange={(e) => onChange(e.target.value)}>
        <option value="">Any</option>
        {options.map((o) => (
          <option key={o.id} value={o.id}>
            {o.label}
          </option>
        ))}
      </select>
    </label>
  );
}

const flag = (v: boolean | undefined) => (v === undefined ? '' : v ? '1' : '0');
const unflag = (v: string) => (v === '' ? undefined : v === '1');

export function FilterPanel({ filters: f, update, onClear }: { filters: Filters; update: Update; onClear: () => void }) {
  const tags = useBoot((b) => b.tags) ?? [];
  const categories = useBoot((b) => b.categories) ?? [];
  const tagIds = f.tags ?? [];
  return (
    <section className="filter-panel" aria-label="Filters" id="library-filters">
      <div className="filter-grid">
        <Select
          label="Duration"
          value={durationBucket(f)}
          options={DURATIONS}
          onChange={(id) => {
            const d = DURATIONS.find((x) => x.id === id);
            update({ min_duration: d?.min, max_duration: d?.max });
          }}
        />
        <Select label="Resolution" value={f.res ?? ''} options={RESOLUTIONS} onChange={(res) => update({ res })} />
        <Select label="Watched" value={f.watched ?? ''} options={WATCH_STATES} onChange={(watched) => update({ watched })} />
        <Select label="Status" value={f.status ?? ''} options={STATUSES} onChange={(status) => update({ status })} />
        <Select label="Orientation" value={f.orientation ?? ''} options={ORIENTATIONS} onChange={(orientation) => update({ orientation })} />
        <Select
          label="Kind"
          value={f.kind ?? ''}
          options={[
            { id: 'clip', label: 'Clips' },
            { id: 'all', label: 'Videos and clips' },
          ]}
          onChange={(kind) => update({ kind })}
        />
        <Select
          label="Favourites"
          value={flag(f.favorite)}
          options={[
            { id: '1', label: 'Favourites' },
            { id: '0', label: 'Not favourites' },
          ]}
          onChange={(v) => update({ favorite: unflag(v) })}
        />
        <Select
          label="Watch later"
          value={flag(f.watch_later)}
          options={[
            { id: '1', label: 'On the list' },
            { id: '0', label: 'Not on the list' },
          ]}
          onChange={(v) => update({ watch_later: unflag(v) })}
        />
        <Select
          label="Category"
          value={f.category === undefined ? '' : String(f.category)}
          options={[{ id: 'none', label: 'No category' }, ...categories.map((c) => ({ id: String(c.id), label: c.name }))]}
          onChange={(v) => update({ category: v === '' ? undefined : v === 'none' ? 'none' : Number(v) })}
        />
        <Select
          label="Tag"
          value=""
          options={tags.filter((t) => !tagIds.includes(t.id)).map((t) => ({ id: String(t.id), label: t.name }))}
          onChange={(v) => v && update({ tags: [...tagIds, Number(v)] })}
        />
      </div>
      {(tagIds.length > 0 || (f.exclude_tags ?? []).length > 0) && (
        <div className="chips" aria-label="Tags">
          {tagIds.length > 1 && (
            <button type="button" className="chip" aria-pressed={f.tag_mode === 'all'} onClick={() => update({ tag_mode: f.tag_mode === 'all' ? undefined : 'all' })}>
              {f.tag_mode === 'all' ? 'All tags' : 'Any tag'}
            </button>
          )}
          {tagIds.map((id) => (
            <button key={id} type="button" className="chip chip-on" onClick={() => update({ tags: tagIds.filter((x) => x !== id) })}>
              {tags.find((t) => t.id === id)?.name ?? `#${id}`}
              <X size={14} aria-label="Remove" />
            </button>
          ))}
          {(f.exclude_tags ?? []).map((id) => (
            <button key={`x${id}`} type="button" className="chip" onClick={() => update({ exclude_tags: f.exclude_tags!.filter((x) => x !== id) })}>
              not {tags.find((t) => t.id === id)?.name ?? `#${id}`}
              <X size={14} aria-label="Remove" />
            </button>
          ))}
        </div>
      )}
      <div className="filter-actions">
        <button type="button" className="btn btn-ghost btn-sm" onClick={onClear}>
          Clear filters
        </button>
      </div>
    </section>
  );
}

import { Check, Columns3 } from 'lucide-react';
import { Link } from 'react-router-dom';
import { Popover } from '@/components/ui/Popover';
import { date, duration, resolution, size } from '@/lib/format';
import { usePrefs } from '@/lib/prefs';
import { useVideo } from '@/lib/serverCache';

const COLUMNS = [
  { id: 'duration', label: 'Duration' },
  { id: 'resolution', label: 'Resolution' },
  { id: 'size', label: 'Size' },
  { id: 'added', label: 'Added' },
  { id: 'plays', label: 'Plays' },
  { id: 'status', label: 'Status' },
] as const;

function Row({ id, selected, onSelect, hidden }: { id: string; selected: boolean; onSelect: (id: string, e: { shiftKey: boolean }) => void; hidden: string[] }) {
  const v = useVideo(id);
  if (!v) return null;
  const title = v.locked ? 'Locked video' : v.title || 'Untitled';
  const cells: Record<string, string> = {
    duration: duration(v.duration),
    resolution: resolution(v.width, v.height),
    size: size(v.size),
    added: date(v.created_at),
    plays: String(v.play_count),
    status: v.status === 'ready' ? 'Ready' : v.status === 'error' ? 'Failed' : 'Processing',
  };
  return (
    <tr className={selected ? 'is-selected' : undefined}>
      <td className="col-check">
        <button type="button" role="checkbox" aria-checked={selected} aria-label={`Select ${title}`} className="row-check" onClick={(e) => onSelect(id, e)}>
          <Check size={14} aria-hidden />
        </button>
      </td>
      <td className="col-title">
        <Link to={`/watch/${id}`} className="row-link">
          {title}
        </Link>
      </td>
      {COLUMNS.filter((c) => !hidden.includes(c.id)).map((c) => (
        <td key={c.id} className={`col-${c.id} tabular`}>
          {cells[c.id]}
        </td>
      ))}
    </tr>
  );
}

export function VideoTable({ ids, selected, onSelect }: { ids: string[]; selected: ReadonlySet<string>; onSelect: (id: string, e: { shiftKey: boolean }) => void }) {
  const hidden = usePrefs((s) => s.tableHidden);
  const set = usePrefs((s) => s.set);
  return (
    <div className="table-wrap">
      <table className="table">
        <thead>
          <tr>
            <th className="col-check">
              <span className="sr-only">Selected</span>
            </th>
            <th className="col-title">Title</th>
            {COLUMNS.filter((c) => !hidden.includes(c.id)).map((c) => (
              <th key={c.id} className={`col-${c.id}`}>
                {c.label}
              </th>
            ))}
          </tr>
        </thead>
        <tbody>
          {ids.map((id) => (
            <Row key={id} id={id} selected={selected.has(id)} onSelect={onSelect} hidden={hidden} />
          ))}
        </tbody>
      </table>
      <div className="table-columns">
        <Popover label="Columns" className="icon-btn icon-btn-sm" button={<Columns3 size={16} aria-hidden />}>
          {() => (
            <div className="menu">
              {COLUMNS.map((c) => (
                <label key={c.id} className="menu-item">
                  <input
                    type="checkbox"
                    checked={!hidden.includes(c.id)}
                    onChange={(e) => set({ tableHidden: e.target.checked ? hidden.filter((x) => x !== c.id) : [...hidden, c.id] })}
                  />
                  {c.label}
                </label>
              ))}
            </div>
          )}
        </Popover>
      </div>
    </div>
  );
}

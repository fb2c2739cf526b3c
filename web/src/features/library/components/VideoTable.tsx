import { Check, Columns3 } from 'lucide-react';
import { forwardRef, useLayoutEffect, useRef } from 'react';
import { Link } from 'react-router-dom';
import { Popover } from '@/components/ui/Popover';
import { date, duration, resolution, size } from '@/lib/format';
import { usePrefs } from '@/lib/prefs';
import { useVideo } from '@/lib/serverCache';
import type { SubtitleMatch } from '@/lib/types';
import { watchPath } from '@/components/video/media';
import type { ReturnFocus } from '../hooks/useReturnPlace';
import { useWindowRows } from '../hooks/useWindowRows';

// A first guess of a row's height before one is measured.
const ROW_GUESS = 45;

const COLUMNS = [
  { id: 'duration', label: 'Duration' },
  { id: 'resolution', label: 'Resolution' },
  { id: 'size', label: 'Size' },
  { id: 'added', label: 'Added' },
  { id: 'plays', label: 'Plays' },
  { id: 'status', label: 'Status' },
] as const;

interface RowProps {
  id: string;
  index: number;
  selected: boolean;
  onSelect: (id: string, e: { shiftKey: boolean }) => void;
  hidden: string[];
  match?: SubtitleMatch;
}

const Row = forwardRef<HTMLTableRowElement, RowProps>(function Row({ id, index, selected, onSelect, hidden, match }, ref) {
  const v = useVideo(id);
  if (!v) return <tr ref={ref} data-index={index} />;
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
    <tr ref={ref} data-index={index} data-id={id} className={selected ? 'is-selected' : undefined}>
      <td className="col-check">
        <button type="button" role="checkbox" aria-checked={selected} aria-label={`Select ${title}`} className="row-check" onClick={(e) => onSelect(id, e)}>
          <Check size={14} aria-hidden />
        </button>
      </td>
      <td className="col-title">
        <Link to={watchPath(id, match)} className="row-link">
          {title}
          {match && !v.locked && (
            <span className="row-quote">
              “{match.text}” <span className="tabular">{duration(match.at)}</span>
            </span>
          )}
        </Link>
      </td>
      {COLUMNS.filter((c) => !hidden.includes(c.id)).map((c) => (
        <td key={c.id} className={`col-${c.id} tabular`}>
          {cells[c.id]}
        </td>
      ))}
    </tr>
  );
});

export function VideoTable({
  ids,
  selected,
  onSelect,
  matches,
  returnFocus,
}: {
  ids: string[];
  selected: ReadonlySet<string>;
  onSelect: (id: string, e: { shiftKey: boolean }) => void;
  matches?: Record<string, SubtitleMatch>;
  // A row to give the focus to once it is drawn (coming back to the list).
  returnFocus?: ReturnFocus;
}) {
  const hidden = usePrefs((s) => s.tableHidden);
  const set = usePrefs((s) => s.set);
  const body = useRef<HTMLTableSectionElement>(null);
  // Only the rows the window shows are drawn; spacer rows keep the place of the others.
  const { v, rows, before, after } = useWindowRows(body, ids.length, 'table', ROW_GUESS);
  // The row handed back, focused once it is drawn (once per id); its place was restored
  // already, so focusing must not move it.
  const handed = useRef<ReturnFocus>(null);
  useLayoutEffect(() => {
    if (!returnFocus || handed.current === returnFocus) return;
    const el = body.current?.querySelector<HTMLElement>(`tr[data-id="${CSS.escape(returnFocus.id)}"] .row-link`);
    if (!el) return;
    handed.current = returnFocus;
    el.focus({ preventScroll: true });
  });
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
        <tbody ref={body}>
          {before > 0 && <tr className="table-spacer" aria-hidden style={{ height: before }} />}
          {rows.map((r) => (
            <Row key={ids[r.index]} ref={v.measureElement} index={r.index} id={ids[r.index]} selected={selected.has(ids[r.index])} onSelect={onSelect} hidden={hidden} match={matches?.[ids[r.index]]} />
          ))}
          {after > 0 && <tr className="table-spacer" aria-hidden style={{ height: after }} />}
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

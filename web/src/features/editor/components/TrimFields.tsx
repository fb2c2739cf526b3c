import { NumberField } from './NumberField';

// The kept part's ends as numbers, and the buttons that put them at the playhead.
export function TrimFields({ start, end, time, duration, onTrim }: { start: number; end: number; time: number; duration: number; onTrim: (s: number, e: number, moving: 'start' | 'end') => void }) {
  return (
    <div className="editor-trim-fields">
      <NumberField label="Start (seconds)" value={start} step={0.1} min={0} max={duration} onCommit={(n) => onTrim(n, end, 'start')} />
      <button type="button" className="btn btn-ghost btn-sm" onClick={() => onTrim(time, end, 'start')}>
        Start at playhead
      </button>
      <NumberField label="End (seconds)" value={end} step={0.1} min={0} max={duration} onCommit={(n) => onTrim(start, n, 'end')} />
      <button type="button" className="btn btn-ghost btn-sm" onClick={() => onTrim(start, time, 'end')}>
        End at playhead
      </button>
    </div>
  );
}

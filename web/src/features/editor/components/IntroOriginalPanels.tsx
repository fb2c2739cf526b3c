import { Flag, RotateCcw, Trash2, Undo2 } from 'lucide-react';
import { size } from '@/lib/format';
import type { VideoFull } from '../api/editor';
import { clockTenths } from '../lib/trim';

// Where the intro ends, set from the playhead or cleared.
export function IntroPanel({ v, time, onSet }: { v: VideoFull; time: number; onSet: (at: number | null) => void }) {
  return (
    <section className="editor-panel" aria-labelledby="intro-h">
      <h2 id="intro-h" className="panel-title">
        <Flag size={16} aria-hidden /> Intro
      </h2>
      <p className="panel-note tabular">
        {v.intro_end != null ? `The intro ends at ${clockTenths(v.intro_end)}.` : 'No intro end is set.'}
        {v.intro_end == null && v.intro_suggested != null ? ` Suggested: ${clockTenths(v.intro_suggested)}.` : ''}
      </p>
      <div className="row-gap">
        <button type="button" className="btn btn-ghost btn-sm" onClick={() => onSet(time)}>
          Intro ends at playhead
        </button>
        {v.intro_end != null && (
          <button type="button" className="btn btn-ghost btn-sm" onClick={() => onSet(null)}>
            Clear intro end
          </button>
        )}
      </div>
    </section>
  );
}

// The file from before the first edit: revert to it or delete it.
export function OriginalPanel({ v, busy, onRevert, onDrop }: { v: VideoFull; busy: boolean; onRevert: () => void; onDrop: () => void }) {
  return (
    <section className="editor-panel" aria-labelledby="orig-h">
      <h2 id="orig-h" className="panel-title">
        <Undo2 size={16} aria-hidden /> Original
      </h2>
      {v.has_original ? (
        <>
          <p className="panel-note">The file from before the first edit is kept{v.original_size ? ` (${size(v.original_size)})` : ''}.</p>
          <div className="row-gap">
            <button type="button" className="btn btn-ghost btn-sm" disabled={busy} onClick={onRevert}>
              <RotateCcw size={16} aria-hidden /> Revert to original
            </button>
            <button type="button" className="btn btn-danger btn-sm" disabled={busy} onClick={onDrop}>
              <Trash2 size={16} aria-hidden /> Delete original
            </button>
          </div>
        </>
      ) : (
        <p className="panel-note">No original is kept. The first edit keeps the current file as the original.</p>
      )}
    </section>
  );
}

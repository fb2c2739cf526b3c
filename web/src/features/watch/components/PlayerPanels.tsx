import { FastForward, Play, RotateCcw, TriangleAlert } from 'lucide-react';
import { Link } from 'react-router-dom';
import { Dialog } from '@/components/ui/Dialog';
import { KEY_HELP } from '../lib/keys';

const errorText = (code: number) =>
  code === 3 || code === 4 ? "The browser can't decode this file." : code === 2 ? 'The network failed while loading the video.' : 'Playback stopped with an error.';

// What stands over the picture when it cannot play, and the way to try again.
export function PlayerError({ code, id, onRetry }: { code: number; id: string; onRetry: () => void }) {
  return (
    <div className="player-error" role="alert">
      <TriangleAlert size={32} aria-hidden />
      <p className="player-error-title">This video can't be played</p>
      <p>{errorText(code)}</p>
      {(code === 3 || code === 4) && (
        <p>
          Re-encoding it from the <Link to={`/edit/${id}`}>editor</Link> usually makes it playable.
        </p>
      )}
      <button type="button" className="btn btn-primary" onClick={onRetry}>
        <RotateCcw size={16} aria-hidden /> Try again
      </button>
    </div>
  );
}

// The browser would not start playing by itself: one click does.
export function StartButton({ onStart }: { onStart: () => void }) {
  return (
    <button type="button" className="player-start" aria-label="Start playing" onClick={onStart}>
      <Play size={40} aria-hidden />
    </button>
  );
}

export function SkipIntroButton({ onSkip }: { onSkip: () => void }) {
  return (
    <button type="button" className="btn player-intro" onClick={onSkip}>
      <FastForward size={16} aria-hidden /> Skip intro
    </button>
  );
}

export function KeysDialog({ open, onClose }: { open: boolean; onClose: () => void }) {
  return (
    <Dialog open={open} title="Keyboard shortcuts" onClose={onClose} footer={<button type="button" className="btn btn-primary" onClick={onClose}>Close</button>}>
      <table className="keys">
        <tbody>
          {KEY_HELP.map(([k, what]) => (
            <tr key={k}>
              <th scope="row">
                <kbd>{k}</kbd>
              </th>
              <td>{what}</td>
            </tr>
          ))}
        </tbody>
      </table>
    </Dialog>
  );
}

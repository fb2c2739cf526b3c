import { useRef, type KeyboardEvent, type PointerEvent } from 'react';
import type { SpriteMeta } from '../api/editor';
import { clockTenths } from '../lib/trim';

const TILES = 10;

function Filmstrip({ sprite, url, duration }: { sprite: SpriteMeta; url: string; duration: number }) {
  const { cols, rows, count, interval } = sprite;
  return (
    <div className="filmstrip" aria-hidden>
      {Array.from({ length: TILES }, (_, i) => {
        const t = ((i + 0.5) / TILES) * duration;
        const cell = Math.min(count - 1, Math.max(0, Math.floor(t / Math.max(interval, 0.001))));
        const col = cell % cols;
        const row = Math.floor(cell / cols);
        return (
          <div
            key={i}
            className="film-tile"
            style={{
              backgroundImage: `url("${url}")`,
              backgroundSize: `${cols * 100}% ${rows * 100}%`,
              backgroundPosition: `${cols > 1 ? (col / (cols - 1)) * 100 : 0}% ${rows > 1 ? (row / (rows - 1)) * 100 : 0}%`,
            }}
          />
        );
      })}
    </div>
  );
}

// The trim range over the video's length: two handles (dragged, or moved with the arrow keys,
// a tenth of a second at a time or a whole second with Shift), the playhead, and a click on
// the track to seek.
export function Timeline({
  duration,
  start,
  end,
  time,
  sprite,
  spriteUrl,
  onTrim,
  onSeek,
}: {
  duration: number;
  start: number;
  end: number;
  time: number;
  sprite: SpriteMeta | null;
  spriteUrl: string;
  onTrim: (start: number, end: number, moving: 'start' | 'end') => void;
  onSeek: (t: number) => void;
}) {
  const track = useRef<HTMLDivElement>(null);
  const dragging = useRef<'start' | 'end' | null>(null);
  const pct = (t: number) => `${duration > 0 ? (t / duration) * 100 : 0}%`;
  const at = (clientX: number) => {
    const b = track.current!.getBoundingClientRect();
    return Math.min(Math.max((clientX - b.left) / b.width, 0), 1) * duration;
  };
  const handle = (which: 'start' | 'end') => ({
    onPointerDown: (e: PointerEvent<HTMLDivElement>) => {
      e.stopPropagation();
      e.preventDefault();
      e.currentTarget.setPointerCapture(e.pointerId);
      e.currentTarget.focus();
      dragging.current = which;
    },
    onPointerMove: (e: PointerEvent<HTMLDivElement>) => {
      if (dragging.current !== which) return;
      const t = at(e.clientX);
      if (which === 'start') onTrim(t, end, 'start');
      else onTrim(start, t, 'end');
    },
    onPointerUp: () => {
      dragging.current = null;
    },
    onKeyDown: (e: KeyboardEvent<HTMLDivElement>) => {
      const step = e.shiftKey ? 1 : 0.1;
      const cur = which === 'start' ? start : end;
      let next: number | null = null;
      if (e.key === 'ArrowLeft' || e.key === 'ArrowDown') next = cur - step;
      if (e.key === 'ArrowRight' || e.key === 'ArrowUp') next = cur + step;
      if (e.key === 'Home') next = 0;
      if (e.key === 'End') next = duration;
      if (next === null) return;
      e.preventDefault();
      if (which === 'start') onTrim(next, end, 'start');
      else onTrim(start, next, 'end');
    },
  });
  return (
    <div
      className="timeline"
      ref={track}
      onPointerDown={(e) => {
        if (e.button === 0) onSeek(at(e.clientX));
      }}
    >
      {sprite && sprite.count > 0 ? <Filmstrip sprite={sprite} url={spriteUrl} duration={duration} /> : <div className="filmstrip filmstrip-empty" aria-hidden />}
      <div className="trim-out" style={{ left: 0, width: pct(start) }} aria-hidden />
      <div className="trim-out" style={{ left: pct(end), right: 0 }} aria-hidden />
      <div className="trim-kept" style={{ left: pct(start), width: `calc(${pct(end)} - ${pct(start)})` }} aria-hidden />
      <div className="playhead" style={{ left: pct(time) }} aria-hidden />
      <div
        className="trim-handle trim-handle-start"
        style={{ left: pct(start) }}
        role="slider"
        tabIndex={0}
        aria-label="Trim start"
        aria-valuemin={0}
        aria-valuemax={duration}
        aria-valuenow={start}
        aria-valuetext={clockTenths(start)}
        {...handle('start')}
      />
      <div
        className="trim-handle trim-handle-end"
        style={{ left: pct(end) }}
        role="slider"
        tabIndex={0}
        aria-label="Trim end"
        aria-valuemin={0}
        aria-valuemax={duration}
        aria-valuenow={end}
        aria-valuetext={clockTenths(end)}
        {...handle('end')}
      />
    </div>
  );
}

import { memo, useMemo, useRef, useState, type PointerEvent as ReactPointerEvent } from 'react';
import { duration as fmt } from '@/lib/format';
import type { Chapter, SpriteMeta } from '../api';

const PREVIEW_W = 160;

// The tile of the sprite sheet for a time, as a CSS background of PREVIEW_W pixels wide.
export function spriteTile(meta: SpriteMeta, t: number) {
  const i = Math.max(0, Math.min(meta.count - 1, Math.floor(t / Math.max(meta.interval, 0.001))));
  const col = i % meta.cols;
  const row = Math.floor(i / meta.cols);
  const scale = PREVIEW_W / meta.tile_w;
  return {
    width: PREVIEW_W,
    height: Math.round(meta.tile_h * scale),
    backgroundSize: `${meta.cols * PREVIEW_W}px ${Math.round(meta.rows * meta.tile_h * scale)}px`,
    backgroundPosition: `${-col * PREVIEW_W}px ${-Math.round(row * meta.tile_h * scale)}px`,
  };
}

// The heatmap as one closed path over 100 buckets in a 100×20 box.
function heatPath(heat: number[]): string {
  const pts = heat.map((h, i) => `${i + 0.5},${(20 - Math.max(0, Math.min(1, h)) * 20).toFixed(2)}`);
  return `M0,20 L${pts.join(' L')} L100,20 Z`;
}

export interface TimelineProps {
  time: number;
  duration: number;
  buffered: number;
  chapters: Chapter[];
  heat: number[] | null;
  sprite: { meta: SpriteMeta; url: string } | null;
  loop: [number | null, number | null];
  onSeek(t: number): void;
}

export const Timeline = memo(function Timeline({ time, duration, buffered, chapters, heat, sprite, loop, onSeek }: TimelineProps) {
  const ref = useRef<HTMLDivElement>(null);
  const [hover, setHover] = useState<{ t: number; x: number } | null>(null);
  const [drag, setDrag] = useState<number | null>(null);
  const d = duration > 0 ? duration : 0;

  const at = (clientX: number) => {
    const r = ref.current!.getBoundingClientRect();
    const x = Math.max(0, Math.min(r.width, clientX - r.left));
    return { t: r.width ? (x / r.width) * d : 0, x, w: r.width };
  };
  const onMove = (e: ReactPointerEvent) => {
    if (!d) return;
    const p = at(e.clientX);
    setHover({ t: p.t, x: p.x });
    if (drag !== null) setDrag(p.t);
  };
  const onDown = (e: ReactPointerEvent) => {
    if (!d || e.button !== 0) return;
    (e.target as Element).setPointerCapture?.(e.pointerId);
    setDrag(at(e.clientX).t);
  };
  const onUp = (e: ReactPointerEvent) => {
    if (drag === null) return;
    const t = at(e.clientX).t;
    setDrag(null);
    onSeek(t);
  };

  const shown = drag ?? time;
  const pct = (t: number) => `${d ? Math.max(0, Math.min(100, (t / d) * 100)) : 0}%`;
  const path = useMemo(() => (heat && heat.length === 100 ? heatPath(heat) : null), [heat]);
  const chapterAt = (t: number) => {
    let c: Chapter | null = null;
    for (const ch of chapters) if (ch.start <= t) c = ch;
    return c;
  };
  const hoverChapter = hover ? chapterAt(hover.t) : null;
  const tile = hover && sprite ? spriteTile(sprite.meta, hover.t) : null;

  return (
    <div
      ref={ref}
      className="tl"
      role="slider"
      tabIndex={0}
      aria-label="Seek"
      aria-valuemin={0}
      aria-valuemax={Math.round(d)}
      aria-valuenow={Math.round(shown)}
      aria-valuetext={`${fmt(shown)} of ${fmt(d)}`}
      onPointerMove={onMove}
      onPointerLeave={() => drag === null && setHover(null)}
      onPointerDown={onDown}
      onPointerUp={onUp}
      onPointerCancel={() => setDrag(null)}
    >
      {path && (
        <svg className="tl-heat" viewBox="0 0 100 20" preserveAspectRatio="none" aria-hidden>
          <path d={path} />
        </svg>
      )}
      <div className="tl-track" aria-hidden>
        <div className="tl-buffered" style={{ width: pct(buffered) }} />
        {loop[0] !== null && (
          <div className="tl-loop" style={{ left: pct(loop[0]), width: loop[1] !== null ? `calc(${pct(loop[1])} - ${pct(loop[0])})` : '2px' }} />
        )}
        <div className="tl-progress" style={{ width: pct(shown) }} />
        {chapters
          .filter((c) => c.start > 0)
          .map((c) => (
            <span key={c.id} className="tl-chapter" style={{ left: pct(c.start) }} />
          ))}
        <div className="tl-thumb" style={{ left: pct(shown) }} />
      </div>
      {hover && (
        <div className="tl-preview" style={{ left: hover.x }} aria-hidden>
          {tile && sprite && <div className="tl-tile" style={{ ...tile, backgroundImage: `url("${sprite.url}")` }} />}
          <div className="tl-preview-text tabular">
            {hoverChapter?.title && <span className="tl-preview-chapter">{hoverChapter.title}</span>}
            {fmt(hover.t)}
          </div>
        </div>
      )}
    </div>
  );
});

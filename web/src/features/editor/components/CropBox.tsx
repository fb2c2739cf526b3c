import { useRef, type KeyboardEvent, type PointerEvent } from 'react';
import { dragRect, type Frame, type Handle, type Rect } from '../lib/crop';

const HANDLES: Exclude<Handle, 'move'>[] = ['n', 's', 'e', 'w', 'ne', 'nw', 'se', 'sw'];

// The crop rectangle drawn over the picture. Dragging the inside moves it, the handles move
// edges and corners; with the keyboard the arrows move it by a pixel (ten with Shift). The
// rules of dragRect keep it inside the frame and at least the minimum size.
export function CropBox({ frame, rect, onChange }: { frame: Frame; rect: Rect; onChange: (r: Rect) => void }) {
  const layer = useRef<HTMLDivElement>(null);
  const drag = useRef<{ handle: Handle; x: number; y: number; start: Rect; scale: number } | null>(null);

  const down = (handle: Handle) => (e: PointerEvent<HTMLElement>) => {
    if (e.button !== 0) return;
    e.stopPropagation();
    e.preventDefault();
    e.currentTarget.setPointerCapture(e.pointerId);
    const b = layer.current!.getBoundingClientRect();
    drag.current = { handle, x: e.clientX, y: e.clientY, start: rect, scale: frame.w / b.width };
  };
  const move = (e: PointerEvent<HTMLElement>) => {
    const d = drag.current;
    if (!d) return;
    onChange(dragRect(d.start, d.handle, (e.clientX - d.x) * d.scale, (e.clientY - d.y) * d.scale, frame));
  };
  const up = () => {
    drag.current = null;
  };
  const key = (e: KeyboardEvent<HTMLElement>) => {
    const step = e.shiftKey ? 10 : 1;
    const moves: Record<string, [number, number]> = { ArrowLeft: [-step, 0], ArrowRight: [step, 0], ArrowUp: [0, -step], ArrowDown: [0, step] };
    const m = moves[e.key];
    if (!m) return;
    e.preventDefault();
    onChange(dragRect(rect, 'move', m[0], m[1], frame));
  };
  const pct = (v: number, of: number) => `${(v / of) * 100}%`;
  return (
    <div className="crop-layer" ref={layer}>
      {/* eslint-disable-next-line jsx-a11y/no-noninteractive-element-interactions -- a 2-D crop area has no ARIA widget role; it is a labelled group that pointer and arrow keys move */}
      <div
        className="crop-rect"
        style={{ left: pct(rect.x, frame.w), top: pct(rect.y, frame.h), width: pct(rect.w, frame.w), height: pct(rect.h, frame.h) }}
        // eslint-disable-next-line jsx-a11y/no-noninteractive-tabindex -- the crop area takes focus so arrow keys can move it
        tabIndex={0}
        role="group"
        aria-label={`Crop area, ${rect.w} by ${rect.h} pixels`}
        onPointerDown={down('move')}
        onPointerMove={move}
        onPointerUp={up}
        onPointerCancel={up}
        onKeyDown={key}
      >
        {HANDLES.map((h) => (
          <span key={h} className={`crop-handle crop-${h}`} data-handle={h} onPointerDown={down(h)} onPointerMove={move} onPointerUp={up} onPointerCancel={up} aria-hidden />
        ))}
      </div>
    </div>
  );
}

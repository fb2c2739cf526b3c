import { Crop, ScanSearch } from 'lucide-react';
import { useState } from 'react';
import { toast } from '@/components/ui/toasts';
import { detectBars } from '../api/editor';
import { clampRect, detectedWhole, initialRect, scaleDetected, type Frame, type Rect } from '../lib/crop';
import { NumberField } from './NumberField';

interface CropPanelProps {
  id: string;
  frame: Frame | null;
  cropOn: boolean;
  rect: Rect | null;
  setCropOn: (on: boolean) => void;
  setRect: (r: Rect) => void;
  // A crop found by the detection is shown on the whole picture.
  endPreview: () => void;
}

// Whether to crop, where, and finding the black bars.
export function CropPanel({ id, frame, cropOn, rect, setCropOn, setRect, endPreview }: CropPanelProps) {
  const [detecting, setDetecting] = useState(false);

  const detect = async () => {
    if (!frame) return;
    setDetecting(true);
    try {
      const d = await detectBars(id);
      if (detectedWhole(d)) {
        toast('No black bars detected');
      } else {
        const r = scaleDetected(d, frame);
        setRect(r);
        setCropOn(true);
        endPreview();
        toast(`Black bars found: cropping to ${r.w}×${r.h}`, { tone: 'success' });
      }
    } catch (e) {
      toast((e as Error).message, { tone: 'error' });
    } finally {
      setDetecting(false);
    }
  };

  return (
    <section className="editor-panel" aria-labelledby="crop-h">
      <h2 id="crop-h" className="panel-title">
        <Crop size={16} aria-hidden /> Crop
      </h2>
      <label className="toggle">
        <input
          type="checkbox"
          checked={cropOn}
          disabled={!frame}
          onChange={(e) => {
            setCropOn(e.target.checked);
            if (e.target.checked && !rect && frame) setRect(initialRect(frame));
          }}
        />
        Crop the picture
      </label>
      <button type="button" className="btn btn-ghost btn-sm" disabled={!frame || detecting} onClick={() => void detect()}>
        <ScanSearch size={16} aria-hidden /> {detecting ? 'Detecting…' : 'Detect black bars'}
      </button>
      {cropOn && rect && frame && (
        <div className="crop-fields">
          <NumberField label="Left" value={rect.x} min={0} max={frame.w} onCommit={(n) => setRect(clampRect({ ...rect, x: n }, frame))} />
          <NumberField label="Top" value={rect.y} min={0} max={frame.h} onCommit={(n) => setRect(clampRect({ ...rect, y: n }, frame))} />
          <NumberField label="Width" value={rect.w} min={32} max={frame.w} onCommit={(n) => setRect(clampRect({ ...rect, w: n }, frame))} />
          <NumberField label="Height" value={rect.h} min={32} max={frame.h} onCommit={(n) => setRect(clampRect({ ...rect, h: n }, frame))} />
        </div>
      )}
      {frame && <p className="panel-note tabular">Frame {frame.w}×{frame.h}</p>}
    </section>
  );
}

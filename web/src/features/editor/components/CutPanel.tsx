import { useBoot } from '@/lib/serverCache';
import { effectiveEncoder, useEncoderSupport } from '@/lib/encoders';
import { changesSomething, type EditPlan } from '../lib/confirm';

interface CutPanelProps {
  plan: EditPlan | null;
  willEncode: boolean;
  // A crop rules out the fast cut.
  cropping: boolean;
  precise: boolean;
  setPrecise: (on: boolean) => void;
  encoder: string;
  setEncoder: (e: string) => void;
  quality: string;
  setQuality: (q: string) => void;
  busy: boolean;
  canApply: boolean;
  onApply: () => void;
}

// How to cut (precise or at key frames), the encoder and quality, and applying the edit.
export function CutPanel({ plan, willEncode, cropping, precise, setPrecise, encoder, setEncoder, quality, setQuality, busy, canApply, onApply }: CutPanelProps) {
  const support = useEncoderSupport();
  const fromSettings = effectiveEncoder(useBoot((b) => b.settings.encoder as string | undefined) ?? 'videotoolbox', support);
  // The quality's scale follows the encoder that will really run.
  const runs = encoder ? effectiveEncoder(encoder, support) : fromSettings;
  return (
    <section className="editor-panel" aria-labelledby="cut-h">
      <h2 id="cut-h" className="panel-title">Cut</h2>
      <fieldset className="radio-group">
        <legend className="sr-only">How to cut</legend>
        <label className="toggle">
          <input type="radio" name="cut" checked={willEncode} onChange={() => setPrecise(true)} />
          Precise (re-encodes)
        </label>
        <label className="toggle">
          <input type="radio" name="cut" checked={!willEncode} disabled={cropping} onChange={() => setPrecise(false)} />
          Fast (cuts at key frames)
        </label>
      </fieldset>
      {plan?.crop && !precise && <p className="panel-note">A crop always re-encodes.</p>}
      {willEncode && (
        <>
          <label className="field">
            <span className="field-label">Encoder</span>
            <select className="select" value={encoder} onChange={(e) => setEncoder(e.target.value)}>
              <option value="">From the settings ({fromSettings === 'x264' ? 'x264, software' : 'VideoToolbox, hardware'})</option>
              {support.software && <option value="x264">x264 (software)</option>}
              <option value="videotoolbox" disabled={!support.hardware}>
                {support.hardware ? 'VideoToolbox (hardware)' : 'VideoToolbox (hardware, not on this server)'}
              </option>
            </select>
          </label>
          <label className="field">
            <span className="field-label">Quality {runs === 'x264' ? '(0–51, lower is better)' : '(1–100, higher is better)'}</span>
            <input
              className="input tabular"
              type="number"
              min={runs === 'videotoolbox' ? 1 : 0}
              max={runs === 'videotoolbox' ? 100 : 51}
              placeholder="From the settings"
              value={quality}
              onChange={(e) => setQuality(e.target.value)}
            />
          </label>
        </>
      )}
      <button type="button" className="btn btn-primary" disabled={!canApply} onClick={onApply}>
        Apply edit…
      </button>
      {!busy && plan && !changesSomething(plan) && <p className="panel-note">Trim, crop or choose a precise cut to make an edit.</p>}
    </section>
  );
}

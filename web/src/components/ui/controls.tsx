import { useEffect, useId, useRef, useState, type ReactNode } from 'react';
import './controls.css';

// Small form controls in labelled rows (settings, sharing), drawn on the design tokens.

export function Section({ title, children, description }: { title: string; description?: ReactNode; children: ReactNode }) {
  const id = useId();
  return (
    <section className="set-section" aria-labelledby={id}>
      <h3 id={id} className="set-section-title">
        {title}
      </h3>
      {description && <p className="set-help">{description}</p>}
      <div className="set-rows">{children}</div>
    </section>
  );
}

export function Row({ label, help, children, htmlFor }: { label: ReactNode; help?: ReactNode; htmlFor?: string; children: ReactNode }) {
  return (
    <div className="set-row">
      <div className="set-row-text">
        {htmlFor ? (
          <label htmlFor={htmlFor} className="set-label">
            {label}
          </label>
        ) : (
          <span className="set-label">{label}</span>
        )}
        {help && <span className="set-help">{help}</span>}
      </div>
      <div className="set-control">{children}</div>
    </div>
  );
}

export function Toggle({ label, help, checked, onChange, disabled }: { label: string; help?: ReactNode; checked: boolean; onChange: (v: boolean) => void; disabled?: boolean }) {
  const id = useId();
  return (
    <Row label={label} help={help} htmlFor={id}>
      <input id={id} type="checkbox" role="switch" className="switch" checked={checked} disabled={disabled} onChange={(e) => onChange(e.target.checked)} />
    </Row>
  );
}

export function Choice<T extends string | number>({
  label,
  help,
  value,
  options,
  onChange,
  disabled,
}: {
  label: string;
  help?: ReactNode;
  value: T;
  options: ReadonlyArray<readonly [T, string]>;
  onChange: (v: T) => void;
  disabled?: boolean;
}) {
  const id = useId();
  return (
    <Row label={label} help={help} htmlFor={id}>
      <select
        id={id}
        className="select"
        value={String(value)}
        disabled={disabled}
        onChange={(e) => {
          const hit = options.find(([v]) => String(v) === e.target.value);
          if (hit) onChange(hit[0]);
        }}
      >
        {options.map(([v, text]) => (
          <option key={String(v)} value={String(v)}>
            {text}
          </option>
        ))}
      </select>
    </Row>
  );
}

// A number committed when the field is left or Enter is pressed. A value outside the range is
// put back into it and the field says so; a save that answers is confirmed at the field.
export function NumberField({
  label,
  help,
  value,
  onChange,
  min,
  max,
  step = 1,
  unit,
  disabled,
}: {
  label: string;
  help?: ReactNode;
  value: number;
  onChange: (v: number) => void | Promise<boolean>;
  min?: number;
  max?: number;
  step?: number;
  unit?: string;
  disabled?: boolean;
}) {
  const id = useId();
  const [text, setText] = useState(String(value));
  const [note, setNote] = useState('');
  // What the person is typing wins over a stored value arriving meanwhile (the answer to an
  // earlier change, another tab's change): it is committed or dropped on Enter or blur.
  const typing = useRef(false);
  useEffect(() => {
    if (!typing.current) setText(String(value));
  }, [value]);
  const commit = () => {
    typing.current = false;
    const n = Number(text);
    if (text.trim() === '' || !Number.isFinite(n)) {
      setText(String(value));
      return;
    }
    let v = n;
    if (min !== undefined) v = Math.max(min, v);
    if (max !== undefined) v = Math.min(max, v);
    setText(String(v));
    const range = min !== undefined && max !== undefined ? `${min}–${max}` : min !== undefined ? `at least ${min}` : `at most ${max}`;
    const clamped = v !== n ? `${text.trim()} is out of range (${range})` : '';
    if (v === value) {
      setNote(clamped ? `${clamped}: kept ${v}` : '');
      return;
    }
    setNote('');
    const saved = onChange(v);
    if (saved instanceof Promise) void saved.then((ok) => ok && setNote(clamped ? `${clamped}: saved ${v}` : 'Saved'));
    else if (clamped) setNote(`${clamped}: set to ${v}`);
  };
  return (
    <Row label={label} help={help} htmlFor={id}>
      <span className="set-number">
        <input
          id={id}
          className="input tabular"
          type="number"
          inputMode="decimal"
          min={min}
          max={max}
          step={step}
          value={text}
          disabled={disabled}
          aria-describedby={`${id}-note`}
          onChange={(e) => {
            typing.current = true;
            setText(e.target.value);
            setNote('');
          }}
          onBlur={commit}
          onKeyDown={(e) => {
            if (e.key === 'Enter') commit();
          }}
        />
        {unit && <span className="set-unit">{unit}</span>}
      </span>
      <span id={`${id}-note`} className="set-note" role="status">
        {note}
      </span>
    </Row>
  );
}

export function Segmented<T extends string>({
  label,
  value,
  options,
  onChange,
}: {
  label: string;
  value: T;
  options: ReadonlyArray<readonly [T, string]>;
  onChange: (v: T) => void;
}) {
  const id = useId();
  return (
    <div className="set-row">
      <div className="set-row-text">
        <span className="set-label" id={id}>
          {label}
        </span>
      </div>
      <div className="set-control">
        <div className="segmented" role="radiogroup" aria-labelledby={id}>
          {options.map(([v, text]) => (
            <button key={v} type="button" role="radio" aria-checked={value === v} className="seg-btn" onClick={() => onChange(v)}>
              {text}
            </button>
          ))}
        </div>
      </div>
    </div>
  );
}

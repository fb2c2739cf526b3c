import { useEffect, useState } from 'react';

// A number typed freely and taken on Enter or on leaving the field; anything else is undone.
export function NumberField({ label, value, onCommit, step = 1, min, max }: { label: string; value: number; onCommit: (n: number) => void; step?: number; min?: number; max?: number }) {
  const [text, setText] = useState(String(value));
  useEffect(() => setText(String(value)), [value]);
  const commit = () => {
    const n = Number(text);
    if (text.trim() !== '' && Number.isFinite(n)) onCommit(n);
    else setText(String(value));
  };
  return (
    <label className="field field-num">
      <span className="field-label">{label}</span>
      <input
        className="input tabular"
        type="number"
        inputMode="decimal"
        step={step}
        min={min}
        max={max}
        value={text}
        onChange={(e) => setText(e.target.value)}
        onBlur={commit}
        onKeyDown={(e) => {
          if (e.key === 'Enter') commit();
        }}
      />
    </label>
  );
}

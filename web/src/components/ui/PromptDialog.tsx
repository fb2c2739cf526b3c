import { useState, type FormEvent } from 'react';
import { Dialog } from './Dialog';

// Asks for one line of text.
export function PromptDialog({
  open,
  title,
  label,
  confirm,
  initial = '',
  onSubmit,
  onClose,
}: {
  open: boolean;
  title: string;
  label: string;
  confirm: string;
  initial?: string;
  onSubmit: (value: string) => void;
  onClose: () => void;
}) {
  const [value, setValue] = useState(initial);
  const submit = (e: FormEvent) => {
    e.preventDefault();
    if (!value.trim()) return;
    onSubmit(value.trim());
    setValue('');
  };
  return (
    <Dialog open={open} title={title} onClose={onClose}>
      <form onSubmit={submit} className="stack">
        <label className="field">
          <span className="field-label">{label}</span>
          {/* eslint-disable-next-line jsx-a11y/no-autofocus -- a dialog puts focus on its first control as it opens */}
          <input className="input" autoFocus value={value} onChange={(e) => setValue(e.target.value)} />
        </label>
        <div className="dialog-footer">
          <button type="button" className="btn btn-ghost" onClick={onClose}>
            Cancel
          </button>
          <button type="submit" className="btn btn-primary" disabled={!value.trim()}>
            {confirm}
          </button>
        </div>
      </form>
    </Dialog>
  );
}

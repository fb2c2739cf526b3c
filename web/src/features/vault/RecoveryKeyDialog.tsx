import { Copy, Download } from 'lucide-react';
import { useState, type FormEvent } from 'react';
import { Dialog } from '@/components/ui/Dialog';
import { toast } from '@/components/ui/toasts';
import './vault.css';
import { MIN_PASSPHRASE, RECOVERY_FILE_NAME, vaultApi } from './api';
import { offerFile } from './saveFile';

// Shows a recovery key once (it is not kept anywhere in the clear) and offers the recovery
// file, optionally protected by a passphrase.
export function RecoveryKeyDialog({ recoveryKey, onClose }: { recoveryKey: string | null; onClose: () => void }) {
  const [passphrase, setPassphrase] = useState('');
  const [error, setError] = useState('');
  const [saved, setSaved] = useState(false);
  const [busy, setBusy] = useState(false);

  const save = async (e: FormEvent) => {
    e.preventDefault();
    if (!recoveryKey) return;
    if (passphrase && passphrase.length < MIN_PASSPHRASE) {
      setError(`Use at least ${MIN_PASSPHRASE} characters for the passphrase, or none.`);
      return;
    }
    setBusy(true);
    setError('');
    try {
      const file = await vaultApi.recoveryFile(recoveryKey, passphrase);
      if (await offerFile(file.name || RECOVERY_FILE_NAME, file.content)) setSaved(true);
    } catch (err) {
      setError((err as Error).message);
    } finally {
      setBusy(false);
    }
  };

  const copy = () => {
    if (!recoveryKey) return;
    navigator.clipboard?.writeText(recoveryKey).then(
      () => toast('Recovery key copied', { tone: 'success' }),
      () => toast("Couldn't copy: select the key and copy it yourself", { tone: 'error' }),
    );
  };

  const close = () => {
    setPassphrase('');
    setSaved(false);
    setError('');
    onClose();
  };

  return (
    <Dialog
      open={!!recoveryKey}
      title="Your recovery key"
      onClose={close}
      footer={
        <button type="button" className="btn btn-primary" onClick={close}>
          I've kept it safe
        </button>
      }
    >
      <div className="stack">
        <p>This key opens your encrypted videos if you forget the password. It is shown only now: write it down or save the recovery file, and keep it somewhere safe.</p>
        <output className="vault-key tabular" aria-label="Recovery key">
          {recoveryKey}
        </output>
        <button type="button" className="btn btn-ghost" onClick={copy}>
          <Copy size={16} aria-hidden /> Copy the key
        </button>
        <form className="stack" onSubmit={(e) => void save(e)}>
          <label className="field">
            <span className="field-label">Passphrase for the recovery file (optional, at least {MIN_PASSPHRASE} characters)</span>
            <input className="input" type="password" autoComplete="new-password" value={passphrase} onChange={(e) => setPassphrase(e.target.value)} />
          </label>
          <button type="submit" className="btn btn-ghost" disabled={busy}>
            <Download size={16} aria-hidden /> Save the recovery file
          </button>
          {saved && <p role="status">Saved “{RECOVERY_FILE_NAME}”.</p>}
          {error && (
            <p className="form-error" role="alert">
              {error}
            </p>
          )}
        </form>
      </div>
    </Dialog>
  );
}

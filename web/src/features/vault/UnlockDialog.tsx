import { Fingerprint } from 'lucide-react';
import { useEffect, useState, type FormEvent } from 'react';
import { Dialog } from '@/components/ui/Dialog';
import { toast } from '@/components/ui/toasts';
import { bridge, inApp } from '@/lib/bridge';
import { plural } from '@/lib/format';
import { useBoot } from '@/lib/serverCache';
import { keyFromRecoveryFile, vaultApi, type Credential } from './api';
import './vault.css';

type Method = 'password' | 'recovery' | 'file';

// Unlocks encrypted videos (all of them, or the given ones) with the vault password, the
// recovery key, a recovery file, or in the desktop app with the key it holds.
export function UnlockDialog({ open, ids, onClose, onUnlocked }: { open: boolean; ids?: string[]; onClose: () => void; onUnlocked?: () => void }) {
  const hasPassword = useBoot((b) => b.vault.password) ?? true;
  const unlockAll = useBoot((b) => b.settings?.vault_unlock_all) === true;
  const [method, setMethod] = useState<Method>(hasPassword ? 'password' : 'recovery');
  const [secret, setSecret] = useState('');
  const [file, setFile] = useState<File | null>(null);
  const [asking, setAsking] = useState<((p: string | null) => void) | null>(null);
  const [passphrase, setPassphrase] = useState('');
  // While a passphrase is being tried, and whether an earlier one failed.
  const [checking, setChecking] = useState(false);
  const [asks, setAsks] = useState(0);
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);
  const [appKey, setAppKey] = useState(false);

  useEffect(() => {
    if (!open) return;
    setSecret('');
    setFile(null);
    setError('');
    setMethod(hasPassword ? 'password' : 'recovery');
    if (inApp()) void bridge.lockInfo().then((i) => setAppKey(!!i?.vaultKey));
  }, [open, hasPassword]);

  // The setting "vault_unlock_all" turns every unlock into one of all encrypted videos.
  const target = ids && ids.length && !unlockAll ? { ids } : ({ all: true } as const);
  // The count is unknown when the app unlocked with the key it holds.
  const finish = (count: number | null) => {
    toast(count === null ? 'Unlocked' : count ? `Unlocked ${plural(count, 'video')}` : 'Already unlocked', { tone: 'success' });
    onUnlocked?.();
    onClose();
  };

  const unlockWith = async (cred: Credential) => {
    const r = await vaultApi.unlock(cred, target);
    finish(r.unlocked);
  };

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    setBusy(true);
    setError('');
    try {
      if (method === 'file') {
        if (!file) return;
        const content = await file.text();
        setAsks(0);
        const key = await keyFromRecoveryFile(
          content,
          () =>
            new Promise<string | null>((resolve) => {
              setChecking(false);
              setAsks((n) => n + 1);
              setAsking(() => resolve);
            }),
        );
        setAsking(null);
        setChecking(false);
        if (key) await unlockWith({ recovery: key });
      } else if (secret) {
        await unlockWith(method === 'password' ? { password: secret } : { recovery: secret });
      }
    } catch (err) {
      setAsking(null);
      setChecking(false);
      setError((err as Error).message);
    } finally {
      setBusy(false);
    }
  };

  const withApp = async () => {
    setBusy(true);
    setError('');
    const r = await bridge.vaultUnlock(target);
    setBusy(false);
    if (r?.ok) finish(null);
    else setError(r?.error || "That didn't unlock it");
  };

  return (
    <Dialog open={open} title={ids?.length ? `Unlock ${plural(ids.length, 'video')}` : 'Unlock encrypted videos'} onClose={onClose}>
      {asking ? (
        <form
          className="stack"
          onSubmit={(e) => {
            e.preventDefault();
            if (checking || !passphrase) return;
            setChecking(true);
            setPassphrase('');
            asking(passphrase);
          }}
        >
          <label className="field">
            <span className="field-label">Passphrase of the recovery file</span>
            <input
              className="input"
              type="password"
              // eslint-disable-next-line jsx-a11y/no-autofocus -- a dialog puts focus on its first control as it opens
              autoFocus
              value={passphrase}
              onChange={(e) => setPassphrase(e.target.value)}
              aria-invalid={asks > 1 && !checking}
              aria-describedby={asks > 1 && !checking ? 'unlock-pass-error' : undefined}
            />
          </label>
          {asks > 1 && !checking && (
            <p id="unlock-pass-error" className="form-error" role="alert">
              That passphrase didn't open the file.
            </p>
          )}
          <div className="dialog-footer">
            <button type="button" className="btn btn-ghost" onClick={() => { asking(null); setAsking(null); setChecking(false); }}>
              Cancel
            </button>
            <button type="submit" className="btn btn-primary" disabled={!passphrase || checking}>
              {checking ? 'Opening…' : 'Open the file'}
            </button>
          </div>
        </form>
      ) : (
        <form className="stack" onSubmit={(e) => void submit(e)}>
          {appKey && (
            <button type="button" className="btn btn-primary" onClick={() => void withApp()} disabled={busy}>
              <Fingerprint size={16} aria-hidden /> Unlock with Touch ID
            </button>
          )}
          <div className="segmented" role="radiogroup" aria-label="Unlock with">
            {hasPassword && (
              <button type="button" role="radio" aria-checked={method === 'password'} className="seg-btn" onClick={() => setMethod('password')}>
                Password
              </button>
            )}
            <button type="button" role="radio" aria-checked={method === 'recovery'} className="seg-btn" onClick={() => setMethod('recovery')}>
              Recovery key
            </button>
            <button type="button" role="radio" aria-checked={method === 'file'} className="seg-btn" onClick={() => setMethod('file')}>
              Recovery file
            </button>
          </div>
          {method === 'file' ? (
            <label className="field">
              <span className="field-label">Recovery file (.zvkey)</span>
              <input className="input" type="file" accept=".zvkey,text/plain" onChange={(e) => setFile(e.target.files?.[0] ?? null)} />
            </label>
          ) : (
            <label className="field">
              <span className="field-label">{method === 'password' ? 'Password for encrypted videos' : 'Recovery key'}</span>
              <input
                className="input"
                type={method === 'password' ? 'password' : 'text'}
                autoComplete={method === 'password' ? 'current-password' : 'off'}
                spellCheck={false}
                // eslint-disable-next-line jsx-a11y/no-autofocus -- a dialog puts focus on its first control as it opens
                autoFocus
                value={secret}
                onChange={(e) => setSecret(e.target.value)}
              />
            </label>
          )}
          {error && (
            <p className="form-error" role="alert">
              {error}
            </p>
          )}
          <div className="dialog-footer">
            <button type="button" className="btn btn-ghost" onClick={onClose}>
              Cancel
            </button>
            <button type="submit" className="btn btn-primary" disabled={busy || (method === 'file' ? !file : !secret)}>
              Unlock
            </button>
          </div>
        </form>
      )}
    </Dialog>
  );
}

import { useQuery, useQueryClient } from '@tanstack/react-query';
import { KeyRound, Lock, LockOpen, ShieldCheck } from 'lucide-react';
import { useState, type FormEvent } from 'react';
import { appRefresh } from '@/lib/bootstrap';
import { Dialog } from '@/components/ui/Dialog';
import { toast } from '@/components/ui/toasts';
import { ApiError } from '@/lib/api';
import { inApp } from '@/lib/bridge';
import { plural } from '@/lib/format';
import { MIN_VAULT_PASSWORD, vaultApi, type Credential } from './api';
import { offerFile } from './saveFile';
import { RecoveryKeyDialog } from './RecoveryKeyDialog';
import { UnlockDialog } from './UnlockDialog';

// Encrypted videos in the security settings: set up, unlock and lock, change the password,
// make a new recovery key or a recovery file.

export const vaultQuery = { queryKey: ['vault'], queryFn: vaultApi.info };

function CredentialFields({ hasPassword, value, onChange }: { hasPassword: boolean; value: Credential; onChange: (c: Credential) => void }) {
  const byPassword = 'password' in value;
  return (
    <>
      <div className="segmented" role="radiogroup" aria-label="Prove it with">
        {hasPassword && (
          <button type="button" role="radio" aria-checked={byPassword} className="seg-btn" onClick={() => onChange({ password: '' })}>
            Current password
          </button>
        )}
        <button type="button" role="radio" aria-checked={!byPassword} className="seg-btn" onClick={() => onChange({ recovery: '' })}>
          Recovery key
        </button>
      </div>
      <label className="field">
        <span className="field-label">{byPassword ? 'Current password for encrypted videos' : 'Recovery key'}</span>
        <input
          className="input"
          type={byPassword ? 'password' : 'text'}
          spellCheck={false}
          autoComplete={byPassword ? 'current-password' : 'off'}
          value={byPassword ? value.password : value.recovery}
          onChange={(e) => onChange(byPassword ? { password: e.target.value } : { recovery: e.target.value })}
        />
      </label>
    </>
  );
}

const filled = (c: Credential) => ('password' in c ? c.password : c.recovery).trim() !== '';

type Open = null | 'unlock' | 'password' | 'recovery' | 'file';

export function VaultSection() {
  const qc = useQueryClient();
  const { data: info, error, isPending } = useQuery(vaultQuery);
  const [recoveryKey, setRecoveryKey] = useState<string | null>(null);
  const [open, setOpen] = useState<Open>(null);
  const [pw, setPw] = useState('');
  const [pw2, setPw2] = useState('');
  const [cred, setCred] = useState<Credential>({ password: '' });
  const [fileKey, setFileKey] = useState('');
  const [passphrase, setPassphrase] = useState('');
  const [formError, setFormError] = useState('');
  const [busy, setBusy] = useState(false);

  const reload = () => {
    void qc.invalidateQueries({ queryKey: vaultQuery.queryKey });
    appRefresh.within(0);
  };

  if (isPending) return <div className="set-loading" aria-busy="true" />;
  if (error) {
    const missing = error instanceof ApiError && error.status === 404;
    return <p className="set-help">{missing ? "This server can't encrypt videos." : `Couldn't read the encryption state: ${error.message}`}</p>;
  }

  const reset = (next: Open) => {
    setPw('');
    setPw2('');
    setCred(info?.password ? { password: '' } : { recovery: '' });
    setFileKey('');
    setPassphrase('');
    setFormError('');
    setOpen(next);
  };

  const run = async (fn: () => Promise<void>) => {
    setBusy(true);
    setFormError('');
    try {
      await fn();
    } catch (e) {
      setFormError((e as Error).message);
    } finally {
      setBusy(false);
    }
  };

  const setup = (e: FormEvent) => {
    e.preventDefault();
    if (pw.length < MIN_VAULT_PASSWORD && !(inApp() && !pw)) return setFormError(`Use at least ${MIN_VAULT_PASSWORD} characters.`);
    if (pw !== pw2) return setFormError("The passwords don't match.");
    void run(async () => {
      const r = await vaultApi.setup(pw);
      setPw('');
      setPw2('');
      setRecoveryKey(r.recovery_key);
      reload();
    });
  };

  if (!info?.setup) {
    return (
      <div className="stack">
        <p className="set-help">
          Encrypt single videos so that their files, pictures and titles can only be opened with your password or recovery key. Encrypted videos stay locked until you unlock them.
        </p>
        <form className="stack set-form" onSubmit={setup}>
          <label className="field">
            <span className="field-label">Password for encrypted videos (at least {MIN_VAULT_PASSWORD} characters)</span>
            <input className="input" type="password" autoComplete="new-password" value={pw} onChange={(e) => setPw(e.target.value)} />
          </label>
          <label className="field">
            <span className="field-label">Repeat the password</span>
            <input className="input" type="password" autoComplete="new-password" value={pw2} onChange={(e) => setPw2(e.target.value)} />
          </label>
          {formError && (
            <p className="form-error" role="alert">
              {formError}
            </p>
          )}
          <button type="submit" className="btn btn-primary" disabled={busy || (!pw && !inApp())}>
            <ShieldCheck size={16} aria-hidden /> Set up encryption
          </button>
        </form>
        <RecoveryKeyDialog recoveryKey={recoveryKey} onClose={() => setRecoveryKey(null)} />
      </div>
    );
  }

  const lockAll = () =>
    vaultApi.lock().then(
      () => {
        toast('Encrypted videos locked', { tone: 'success' });
        reload();
      },
      (e: Error) => toast(e.message, { tone: 'error' }),
    );

  return (
    <div className="stack">
      <p className="set-help tabular" role="status">
        {plural(info.encrypted, 'encrypted video')} · {info.unlocked ? `${info.unlocked} unlocked` : 'all locked'}
      </p>
      <div className="set-actions">
        <button type="button" className="btn btn-ghost" onClick={() => reset('unlock')}>
          <LockOpen size={16} aria-hidden /> Unlock all
        </button>
        <button type="button" className="btn btn-ghost" onClick={() => void lockAll()} disabled={!info.unlocked}>
          <Lock size={16} aria-hidden /> Lock all
        </button>
        <button type="button" className="btn btn-ghost" onClick={() => reset('password')}>
          <KeyRound size={16} aria-hidden /> {info.password ? 'Change the password' : 'Set a password'}
        </button>
        <button type="button" className="btn btn-ghost" onClick={() => reset('recovery')}>
          New recovery key
        </button>
        <button type="button" className="btn btn-ghost" onClick={() => reset('file')}>
          Save a recovery file
        </button>
      </div>

      <UnlockDialog open={open === 'unlock'} onClose={() => setOpen(null)} onUnlocked={reload} />

      <Dialog open={open === 'password'} title={info.password ? 'Change the password for encrypted videos' : 'Set a password for encrypted videos'} onClose={() => setOpen(null)}>
        <form
          className="stack"
          onSubmit={(e) => {
            e.preventDefault();
            if (pw.length < MIN_VAULT_PASSWORD) return setFormError(`Use at least ${MIN_VAULT_PASSWORD} characters.`);
            if (pw !== pw2) return setFormError("The passwords don't match.");
            void run(async () => {
              await vaultApi.changePassword(cred, pw);
              toast('Password changed', { tone: 'success' });
              setOpen(null);
              reload();
            });
          }}
        >
          <CredentialFields hasPassword={info.password} value={cred} onChange={setCred} />
          <label className="field">
            <span className="field-label">New password (at least {MIN_VAULT_PASSWORD} characters)</span>
            <input className="input" type="password" autoComplete="new-password" value={pw} onChange={(e) => setPw(e.target.value)} />
          </label>
          <label className="field">
            <span className="field-label">Repeat the new password</span>
            <input className="input" type="password" autoComplete="new-password" value={pw2} onChange={(e) => setPw2(e.target.value)} />
          </label>
          {formError && (
            <p className="form-error" role="alert">
              {formError}
            </p>
          )}
          <div className="dialog-footer">
            <button type="button" className="btn btn-ghost" onClick={() => setOpen(null)}>
              Cancel
            </button>
            <button type="submit" className="btn btn-primary" disabled={busy || !filled(cred) || !pw}>
              Change
            </button>
          </div>
        </form>
      </Dialog>

      <Dialog open={open === 'recovery'} title="Make a new recovery key" onClose={() => setOpen(null)}>
        <form
          className="stack"
          onSubmit={(e) => {
            e.preventDefault();
            void run(async () => {
              const r = await vaultApi.newRecoveryKey(cred);
              setOpen(null);
              setRecoveryKey(r.recovery_key);
            });
          }}
        >
          <p>The old recovery key and the recovery files made from it stop working.</p>
          <CredentialFields hasPassword={info.password} value={cred} onChange={setCred} />
          {formError && (
            <p className="form-error" role="alert">
              {formError}
            </p>
          )}
          <div className="dialog-footer">
            <button type="button" className="btn btn-ghost" onClick={() => setOpen(null)}>
              Cancel
            </button>
            <button type="submit" className="btn btn-primary" disabled={busy || !filled(cred)}>
              Make a new key
            </button>
          </div>
        </form>
      </Dialog>

      <Dialog open={open === 'file'} title="Save a recovery file" onClose={() => setOpen(null)}>
        <form
          className="stack"
          onSubmit={(e) => {
            e.preventDefault();
            void run(async () => {
              const f = await vaultApi.recoveryFile(fileKey, passphrase);
              if (await offerFile(f.name, f.content)) {
                toast(`Saved “${f.name}”`, { tone: 'success' });
                setOpen(null);
              }
            });
          }}
        >
          <label className="field">
            <span className="field-label">Recovery key</span>
            <input className="input" spellCheck={false} autoComplete="off" value={fileKey} onChange={(e) => setFileKey(e.target.value)} />
          </label>
          <label className="field">
            <span className="field-label">Passphrase (optional, at least 8 characters)</span>
            <input className="input" type="password" autoComplete="new-password" value={passphrase} onChange={(e) => setPassphrase(e.target.value)} />
          </label>
          {formError && (
            <p className="form-error" role="alert">
              {formError}
            </p>
          )}
          <div className="dialog-footer">
            <button type="button" className="btn btn-ghost" onClick={() => setOpen(null)}>
              Cancel
            </button>
            <button type="submit" className="btn btn-primary" disabled={busy || !fileKey.trim()}>
              Save
            </button>
          </div>
        </form>
      </Dialog>

      <RecoveryKeyDialog recoveryKey={recoveryKey} onClose={() => setRecoveryKey(null)} />
    </div>
  );
}

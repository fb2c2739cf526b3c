import { Fingerprint, Lock } from 'lucide-react';
import { FormError } from '@/components/ui/FormError';
import { useState, type FormEvent } from 'react';
import { toast } from '@/components/ui/toasts';
import { get, put } from '@/lib/api';
import { useApp } from '@/lib/appStore';
import { bridge, inApp } from '@/lib/bridge';
import type { AuthState } from '@/lib/types';
import { lockNow } from '@/features/lock';
import { VaultSection } from '@/features/vault';
import { Choice, Section, Toggle } from '@/components/ui/controls';
import { bool, num, patchSettings, useServerSettings } from '../useServerSettings';

// The app lock (password or Touch ID), automatic locking, and encrypted videos.

export const MIN_PASSWORD = 4;

const AUTO_LOCK = [
  [0, 'Never'],
  [1, 'After 1 minute'],
  [5, 'After 5 minutes'],
  [15, 'After 15 minutes'],
  [30, 'After 30 minutes'],
  [60, 'After 1 hour'],
  [240, 'After 4 hours'],
  [1440, 'After a day'],
] as const;

async function refreshAuth() {
  const auth = await get<AuthState>('/api/auth');
  useApp.getState().setPhase('ready', auth);
}

type Mode = null | 'set' | 'change' | 'remove';

function PasswordForm({ mode, onDone }: { mode: Exclude<Mode, null>; onDone: () => void }) {
  const [current, setCurrent] = useState('');
  const [pw, setPw] = useState('');
  const [pw2, setPw2] = useState('');
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);
  const needsCurrent = mode !== 'set';
  const needsNew = mode !== 'remove';

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (needsNew && pw.length < MIN_PASSWORD) return setError(`Use at least ${MIN_PASSWORD} characters.`);
    if (needsNew && pw !== pw2) return setError("The passwords don't match.");
    setBusy(true);
    setError('');
    try {
      await put('/api/auth/password', { current, password: needsNew ? pw : '' });
      await refreshAuth();
      toast(mode === 'remove' ? 'The lock is off' : mode === 'set' ? 'zv is now locked with a password' : 'Password changed', { tone: 'success' });
      onDone();
    } catch (err) {
      setError((err as Error).message);
    } finally {
      setBusy(false);
    }
  };

  return (
    <form className="stack set-form" onSubmit={(e) => void submit(e)}>
      {needsCurrent && (
        <label className="field">
          <span className="field-label">Current password</span>
          <input className="input" type="password" autoComplete="current-password" value={current} onChange={(e) => setCurrent(e.target.value)} />
        </label>
      )}
      {needsNew && (
        <>
          <label className="field">
            <span className="field-label">{mode === 'set' ? 'Password' : 'New password'} (at least {MIN_PASSWORD} characters)</span>
            <input className="input" type="password" autoComplete="new-password" value={pw} onChange={(e) => setPw(e.target.value)} />
          </label>
          <label className="field">
            <span className="field-label">Repeat the password</span>
            <input className="input" type="password" autoComplete="new-password" value={pw2} onChange={(e) => setPw2(e.target.value)} />
          </label>
        </>
      )}
      {error && <FormError message={error} />}
      <div className="set-actions">
        <button type="button" className="btn btn-ghost" onClick={onDone}>
          Cancel
        </button>
        <button type="submit" className={mode === 'remove' ? 'btn btn-danger' : 'btn btn-primary'} disabled={busy || (needsCurrent && !current) || (needsNew && !pw)}>
          {mode === 'set' ? 'Set the password' : mode === 'change' ? 'Change the password' : 'Turn the lock off'}
        </button>
      </div>
    </form>
  );
}

export function SecurityTab() {
  const auth = useApp((s) => s.auth);
  const s = useServerSettings();
  const [mode, setMode] = useState<Mode>(null);
  const enabled = !!auth?.enabled;
  const system = auth?.mode === 'system';

  const touchId = async () => {
    const r = await bridge.authenticate('enable');
    if (r?.ok) {
      await refreshAuth().catch(() => undefined);
      toast('Touch ID unlocks zv now', { tone: 'success' });
    } else if (r && !r.canceled) toast(r.error || "Touch ID couldn't be turned on", { tone: 'error' });
  };

  return (
    <>
      <Section title="App lock" description={enabled ? (system ? 'zv is locked with Touch ID.' : 'zv asks for its password in every browser.') : 'Anyone who can reach this server can open the library.'}>
        {mode ? (
          <PasswordForm mode={mode} onDone={() => setMode(null)} />
        ) : (
          <div className="set-actions">
            {!enabled && (
              <button type="button" className="btn btn-primary" onClick={() => setMode('set')}>
                Set a password
              </button>
            )}
            {enabled && !system && (
              <>
                <button type="button" className="btn btn-ghost" onClick={() => setMode('change')}>
                  Change the password
                </button>
                <button type="button" className="btn btn-ghost" onClick={() => setMode('remove')}>
                  Turn the lock off
                </button>
              </>
            )}
            {system && (
              <button type="button" className="btn btn-ghost" onClick={() => setMode('set')}>
                Use a password instead
              </button>
            )}
            {inApp() && !system && (
              <button type="button" className="btn btn-ghost" onClick={() => void touchId()}>
                <Fingerprint size={16} aria-hidden /> Use Touch ID
              </button>
            )}
            {enabled && (
              <button type="button" className="btn btn-ghost" onClick={() => void lockNow()}>
                <Lock size={16} aria-hidden /> Lock now
              </button>
            )}
          </div>
        )}
        <Choice
          label="Lock automatically"
          help={enabled ? 'When nobody has used zv in any tab of this browser for this long.' : 'Takes effect once the lock is on.'}
          value={num(s, 'auto_lock_minutes', 60)}
          onChange={(v) => void patchSettings({ auto_lock_minutes: v })}
          options={
            AUTO_LOCK.some(([m]) => m === num(s, 'auto_lock_minutes', 60))
              ? AUTO_LOCK
              : [...AUTO_LOCK, [num(s, 'auto_lock_minutes', 60), `After ${num(s, 'auto_lock_minutes', 60)} minutes`] as const]
          }
        />
      </Section>
      <Section title="Encrypted videos">
        <VaultSection />
        <Toggle
          label="Unlock every encrypted video at once"
          help="When you unlock one encrypted video, unlock all of them."
          checked={bool(s, 'vault_unlock_all', false)}
          onChange={(v) => void patchSettings({ vault_unlock_all: v })}
        />
      </Section>
    </>
  );
}

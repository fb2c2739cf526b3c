import { Fingerprint, Lock } from 'lucide-react';
import { useEffect, useRef, useState, type FormEvent } from 'react';
import { FormError } from '@/components/ui/FormError';
import { startCheck } from '@/lib/session';
import { get, post } from '@/lib/api';
import { useApp } from '@/lib/appStore';
import { bridge, inApp } from '@/lib/bridge';
import type { AuthState } from '@/lib/types';
import { announceUnlock } from './lockApp';

// The lock screen: the password, or the system's own authentication in the desktop app.
export function Locked() {
  const known = useApp((s) => s.auth);
  const [mode, setMode] = useState<string | undefined>(known?.mode);
  const [touchId, setTouchId] = useState(false);
  const [password, setPassword] = useState('');
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);
  const input = useRef<HTMLInputElement>(null);

  useEffect(() => {
    document.title = 'Locked · zv';
    if (!known?.mode) {
      get<AuthState>('/api/auth').then(
        (a) => setMode(a.mode),
        () => undefined,
      );
    }
    if (inApp()) void bridge.lockInfo().then((i) => setTouchId(i?.method === 'touchID'));
  }, [known?.mode]);

  const system = mode === 'system';
  const done = () => {
    announceUnlock();
    void startCheck();
  };

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (!password || busy) return;
    setBusy(true);
    setError('');
    try {
      await post('/api/auth/unlock', { password });
      setPassword('');
      done();
    } catch (err) {
      setError((err as Error).message);
      setBusy(false);
      input.current?.select();
    }
  };

  const systemUnlock = async () => {
    setBusy(true);
    setError('');
    const r = await bridge.authenticate('unlock');
    setBusy(false);
    if (r?.ok) done();
    else if (r && !r.canceled) setError(r.error || "That didn't unlock zv");
  };

  return (
    <main className="start">
      <section className="gate" aria-labelledby="lock-title">
        <div className="gate-icon">
          <Lock size={28} aria-hidden />
        </div>
        <h1 id="lock-title">zv is locked</h1>
        {(system || touchId) && inApp() && (
          <button type="button" className="btn btn-primary" onClick={() => void systemUnlock()} disabled={busy}>
            <Fingerprint size={18} aria-hidden /> Unlock with Touch ID
          </button>
        )}
        {system && !inApp() && <p>Unlock zv in the app on your Mac.</p>}
        {!system && (
          <form onSubmit={(e) => void submit(e)}>
            <label className="field">
              <span className="field-label">Password</span>
              <input
                ref={input}
                className="input"
                type="password"
                autoComplete="current-password"
                // eslint-disable-next-line jsx-a11y/no-autofocus -- the lock screen is there to take the password
                autoFocus
                value={password}
                onChange={(e) => setPassword(e.target.value)}
                aria-invalid={!!error}
                aria-describedby={error ? 'lock-error' : undefined}
              />
            </label>
            <button type="submit" className="btn btn-primary" disabled={!password || busy}>
              Unlock
            </button>
          </form>
        )}
        {error && <FormError id="lock-error" className="gate-error" message={error} />}
      </section>
    </main>
  );
}

import { Laptop } from 'lucide-react';
import { useEffect } from 'react';
import { startCheck } from '@/lib/session';
import { get } from '@/lib/api';
import type { AuthState } from '@/lib/types';

export const RETRY_MS = 5000;

// A paired device while the Mac is locked: it asks again every 5 seconds and comes in as soon
// as the Mac is unlocked (or starts over when it is no longer paired).
export function MacLocked() {
  useEffect(() => {
    document.title = 'Locked · zv';
    let stopped = false;
    const timer = setInterval(() => {
      get<AuthState>('/api/auth').then(
        (a) => {
          if (!stopped && (a.authed || !a.paired || !a.mac_locked)) void startCheck();
        },
        () => undefined,
      );
    }, RETRY_MS);
    return () => {
      stopped = true;
      clearInterval(timer);
    };
  }, []);
  return (
    <main className="start">
      <section className="gate" aria-labelledby="mac-title">
        <div className="gate-icon">
          <Laptop size={28} aria-hidden />
        </div>
        <h1 id="mac-title">zv is locked on your Mac</h1>
        <p>Unlock zv on your Mac and this page comes back by itself.</p>
        <p className="gate-status" role="status">
          <span className="spinner" aria-hidden /> Waiting for your Mac…
        </p>
      </section>
    </main>
  );
}

import { useEffect, useState } from 'react';
import { Dialog } from '@/components/ui/Dialog';
import { post } from '@/lib/api';
import { useApp } from '@/lib/appStore';
import { bridge, inApp } from '@/lib/bridge';
import { useUploads } from '@/features/upload';
import { useBoot } from '@/lib/serverCache';
import { ACTIVE_KEY, AutoLock, type AutoLockView } from './autoLock';
import { lockNow, readStamp, writeStamp } from './lockApp';

const ACTIVITY = ['pointerdown', 'pointermove', 'wheel', 'keydown', 'touchstart'] as const;
const TICK_MS = 1000;

function uploading(): boolean {
  return useUploads.getState().items.some((u) => u.status === 'checking' || u.status === 'queued' || u.status === 'uploading');
}

// Locks the library after the auto-lock time without activity in any tab of this browser,
// with a "Still there?" countdown first. Only where a lock is on and on the machine itself
// (a paired device is let in by the machine's own lock state).
export function AutoLockGuard() {
  const enabled = useApp((s) => !!s.auth?.enabled && !s.auth?.remote);
  const minutes =
    useBoot((b) => {
      const m = b.settings?.auto_lock_minutes;
      return typeof m === 'number' ? m : 0;
    }) ?? 0;
  const [view, setView] = useState<AutoLockView>({ kind: 'idle' });
  const [guard, setGuard] = useState<AutoLock | null>(null);

  useEffect(() => {
    setView({ kind: 'idle' });
    if (!enabled || minutes <= 0) {
      setGuard(null);
      return;
    }
    const g = new AutoLock(minutes * 60_000, {
      now: () => Date.now(),
      readStamp,
      writeStamp,
      keepalive: () => void post('/api/auth/keepalive').catch(() => undefined),
      machineIdleSeconds: inApp() ? () => bridge.macIdle().then((r) => r?.seconds) : undefined,
      busy: uploading,
      lock: () => void lockNow(),
      show: setView,
    });
    setGuard(g);
    // The browser sends pointer moves without movement when the page changes under a still
    // pointer (a dialog opening); only a pointer that moved counts.
    let at = '';
    const onActivity = (e: Event) => {
      if (e.type === 'pointermove') {
        const p = e as PointerEvent;
        const here = `${p.screenX},${p.screenY}`;
        if (here === at) return;
        at = here;
      }
      g.activity();
    };
    for (const type of ACTIVITY) window.addEventListener(type, onActivity, { passive: true, capture: true });
    // Scrolling of any inner list too.
    document.addEventListener('scroll', onActivity, { passive: true, capture: true });
    const onStorage = (e: StorageEvent) => {
      if (e.key === ACTIVE_KEY && e.newValue) g.otherTab(Number(e.newValue));
    };
    window.addEventListener('storage', onStorage);
    const timer = setInterval(() => void g.tick(), TICK_MS);
    return () => {
      for (const type of ACTIVITY) window.removeEventListener(type, onActivity, { capture: true });
      document.removeEventListener('scroll', onActivity, { capture: true });
      window.removeEventListener('storage', onStorage);
      clearInterval(timer);
    };
  }, [enabled, minutes]);

  const warn = view.kind === 'warn';
  return (
    <Dialog
      open={warn}
      title="Still there?"
      onClose={() => guard?.activity()}
      footer={
        <>
          <button type="button" className="btn btn-ghost" onClick={() => void lockNow()}>
            Lock now
          </button>
          {/* eslint-disable-next-line jsx-a11y/no-autofocus -- the warning dialog focuses the way to stay unlocked */}
          <button type="button" className="btn btn-primary" autoFocus onClick={() => guard?.activity()}>
            I'm still here
          </button>
        </>
      }
    >
      <p role="timer" aria-live="polite" className="tabular">
        {warn ? `zv locks in ${view.seconds} ${view.seconds === 1 ? 'second' : 'seconds'}.` : ''}
      </p>
    </Dialog>
  );
}

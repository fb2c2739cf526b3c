import { closeStream } from '@/lib/eventStream';
import { clearAll, startCheck } from '@/lib/session';
import { get, post } from '@/lib/api';
import { useApp } from '@/lib/appStore';
import { useUploads } from '@/features/upload';
import type { AuthState } from '@/lib/types';
import { ACTIVE_KEY, LOCK_KEY } from './autoLock';

// Locking this browser: the server forgets the session, every tab of the browser hears of it
// through the "zv:lock" stamp, and each one drops everything it was holding.

export function readStamp(key: string): number {
  try {
    return Number(localStorage.getItem(key)) || 0;
  } catch {
    return 0;
  }
}

export function writeStamp(key: string, value: number): void {
  try {
    localStorage.setItem(key, String(value));
  } catch {
    // storage full or refused: the other tabs learn it from their next request instead
  }
}

// What a page holds besides the server's data: playback shown to the system, picture in
// picture, full screen and running uploads.
function dropMedia(): void {
  try {
    if ('mediaSession' in navigator) {
      navigator.mediaSession.metadata = null;
      navigator.mediaSession.playbackState = 'none';
    }
  } catch {
    // not supported here
  }
  for (const v of Array.from(document.querySelectorAll('video'))) {
    v.pause();
  }
  if (document.pictureInPictureElement) void document.exitPictureInPicture().catch(() => undefined);
  if (document.fullscreenElement) void document.exitFullscreen().catch(() => undefined);
  const uploads = useUploads.getState();
  for (const u of uploads.items) {
    if (u.status === 'checking' || u.status === 'queued' || u.status === 'uploading') uploads.cancel(u.key);
  }
  uploads.clearFinished();
}

// Shows the lock screen with nothing of the library left in memory.
export function enterLocked(): void {
  const app = useApp.getState();
  if (app.phase === 'locked') return;
  const remote = app.auth?.remote;
  closeStream();
  clearAll();
  if (remote) void startCheck();
  else useApp.getState().setPhase('locked');
}

let locking = false;

// Locks the library now: the session ends on the server, then the other tabs are told.
export async function lockNow(): Promise<void> {
  if (locking) return;
  locking = true;
  try {
    await post('/api/auth/lock').catch(() => undefined);
    writeStamp(LOCK_KEY, Date.now());
    enterLocked();
  } finally {
    locking = false;
  }
}

// After an unlock: the other tabs of this browser check whether they may come in too.
export function announceUnlock(): void {
  writeStamp(ACTIVE_KEY, Date.now());
}

// For the life of the page: follow the other tabs' locks and unlocks, and drop the media
// whenever the library is left.
export function followLock(): () => void {
  const onStorage = (e: StorageEvent) => {
    const phase = useApp.getState().phase;
    if (e.key === LOCK_KEY && e.newValue && phase === 'ready') enterLocked();
    // Quietly, so a password being typed here is not lost to the start-up spinner.
    if (e.key === ACTIVE_KEY && e.newValue && phase === 'locked') {
      get<AuthState>('/api/auth').then(
        (a) => (!a.enabled || a.authed) && useApp.getState().phase === 'locked' && void startCheck(),
        () => undefined,
      );
    }
  };
  window.addEventListener('storage', onStorage);
  const unsub = useApp.subscribe((s, old) => {
    if (old.phase === 'ready' && s.phase !== 'ready') dropMedia();
  });
  return () => {
    window.removeEventListener('storage', onStorage);
    unsub();
  };
}

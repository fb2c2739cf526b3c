import { ApiError, NetworkError, get, onApiFailure } from './api';
import { useApp } from './appStore';
import { appRefresh } from './bootstrap';
import { closeStream } from './eventStream';
import { queryClient } from './queryClient';
import { reachable, serverGone } from './reachability';
import type { AuthState } from './types';

// The client's life with the server: the start check, forgetting what it sent, and
// what happens when the server goes away or asks for a login.

const RETRY_MS = 2000;

async function readAuth(): Promise<AuthState> {
  try {
    return await get<AuthState>('/api/auth');
  } catch (e) {
    // A server without the lock feature has no such route: nothing to unlock.
    if (e instanceof ApiError && e.status === 404) return { enabled: false, authed: true };
    throw e;
  }
}

let checking = false;

// The bootstrap after the client entered "ready": a failure other than a lost login (which
// locks) is tried again until it answers.
function finishBoot(boot: Promise<void>): void {
  boot.catch((e: unknown) => {
    if (e instanceof ApiError && e.status === 401) return;
    setTimeout(() => {
      if (useApp.getState().phase === 'ready') finishBoot(appRefresh.now());
    }, RETRY_MS);
  });
}

// Asks the server who we are until it answers, then enters "ready". The bootstrap is asked for
// at the same time and arrives into the cache on its own: the first screen does not wait for
// counts and lists it may not show.
export async function startCheck(): Promise<void> {
  if (checking) return;
  checking = true;
  const app = useApp.getState();
  app.setPhase('checking');
  try {
    for (;;) {
      const boot = appRefresh.now();
      // Judged below, once the answer about the login is known.
      boot.catch(() => {});
      try {
        const auth = await readAuth();
        if (auth.remote && !auth.authed) {
          useApp.getState().setPhase(auth.paired ? 'macLocked' : 'pair', auth);
          return;
        }
        if (auth.enabled && !auth.authed) {
          useApp.getState().setPhase('locked', auth);
          return;
        }
        useApp.getState().setPhase('ready', auth);
        finishBoot(boot);
        return;
      } catch (e) {
        if (e instanceof ApiError && e.status === 401) continue;
        await new Promise((r) => setTimeout(r, RETRY_MS));
      }
    }
  } finally {
    checking = false;
  }
}

// Forgets everything that came from the server.
export function clearAll(): void {
  closeStream();
  appRefresh.cancel();
  queryClient.clear();
  useApp.getState().clear();
  localStorage.removeItem('zv:importPath');
}

export function watchApiFailures(): () => void {
  return onApiFailure((e) => {
    if (e instanceof NetworkError) {
      // While starting, the check itself retries under its spinner.
      if (useApp.getState().phase === 'ready') void reachable().then((ok) => ok || serverGone());
      return;
    }
    if (e.status === 401 && useApp.getState().phase === 'ready') {
      const remote = useApp.getState().auth?.remote;
      clearAll();
      if (remote) void startCheck();
      else useApp.getState().setPhase('locked');
    }
  });
}

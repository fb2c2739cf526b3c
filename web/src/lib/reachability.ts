import { useApp } from './appStore';

// Whether the server is there at all, and what to do once it is not.

const RETRY_MS = 2000;

// Whether the server answers at all (any HTTP answer counts).
export async function reachable(): Promise<boolean> {
  try {
    await fetch('/api/auth', { cache: 'no-store', credentials: 'same-origin' });
    return true;
  } catch {
    return false;
  }
}

let polling = false;

// Shows "Can't reach zv" and reloads the page once the server answers again.
export function serverGone(): void {
  useApp.getState().showNotice({ kind: 'unreachable' });
  if (polling) return;
  polling = true;
  const poll = () => {
    fetch('/api/auth', { cache: 'no-store', credentials: 'same-origin' }).then(
      () => window.location.reload(),
      () => setTimeout(poll, RETRY_MS),
    );
  };
  setTimeout(poll, RETRY_MS);
}

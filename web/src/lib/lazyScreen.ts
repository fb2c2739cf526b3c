import { lazy, type ComponentType } from 'react';
import { useApp } from './appStore';

function Gone() {
  return null;
}

// A screen module loaded on first use. When it can no longer be loaded while the server still
// answers, the page is older than the server's client: say so instead of failing blank. The
// screen is then left empty under the notice (an error thrown here would take the whole page,
// notice included, down with it).
export function lazyScreen(load: () => Promise<{ default: ComponentType }>) {
  return lazy(() =>
    load().catch(async (e: unknown) => {
      const alive = await fetch('/api/auth', { cache: 'no-store' }).then(
        () => true,
        () => false,
      );
      useApp.getState().showNotice(alive ? { kind: 'stale' } : { kind: 'unreachable' });
      console.error('screen module failed to load', e);
      return { default: Gone };
    }),
  );
}

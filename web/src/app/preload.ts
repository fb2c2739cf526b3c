import { preloadLibrary } from '@/features/library';
import { preloadWatch } from '@/features/watch';

// Starts the code and the first data of the screen the page opens on, before the start check
// answers: a locked library answers these with 401, which nothing shows, and the screen asks
// again once it is let in.
export function preloadScreen(loc: { pathname: string; search: string }): void {
  if (loc.pathname === '/') preloadLibrary(loc.search);
  const watch = /^\/watch\/([^/]+)$/.exec(loc.pathname);
  if (watch) preloadWatch(decodeURIComponent(watch[1]));
}

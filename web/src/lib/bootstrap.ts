import { get } from './api';
import { useApp } from './appStore';
import { createRefresher } from './refresher';
import type { Bootstrap } from './types';

// Reloads the bootstrap: the settings, counts and lists every screen shares.
export const appRefresh = createRefresher(async () => {
  useApp.getState().setBoot(await get<Bootstrap>('/api/bootstrap'));
});

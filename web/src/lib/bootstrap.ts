import { get } from './api';
import { createRefresher } from './refresher';
import { setBoot } from './serverCache';
import type { Bootstrap } from './types';

// Reloads the bootstrap: the settings, counts and lists every screen shares.
export const appRefresh = createRefresher(async () => {
  setBoot(await get<Bootstrap>('/api/bootstrap'));
});

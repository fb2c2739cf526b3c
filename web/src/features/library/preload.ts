import { queryClient } from '@/lib/queryClient';
import { usePrefs } from '@/lib/prefs';
import { fromParams, toParams } from './api/filters';
import { endlessListQuery, pagedListQuery } from './hooks/useVideoList';

// The screen's code and its first page, asked for together and at once (before the start
// check and the bootstrap have answered), under the keys the screen will read.
export function preloadLibrary(search: string): void {
  const params = new URLSearchParams(search);
  const qs = toParams(fromParams(params)).toString();
  const { paging, pageSize } = usePrefs.getState();
  const page = Math.max(1, Number(params.get('page')) || 1);
  void import('./components/Library');
  if (paging === 'scroll') void queryClient.prefetchInfiniteQuery(endlessListQuery(qs, pageSize));
  else void queryClient.prefetchQuery(pagedListQuery(qs, page, pageSize));
}

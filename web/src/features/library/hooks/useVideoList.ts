import { infiniteQueryOptions, keepPreviousData, queryOptions, useInfiniteQuery, useQuery } from '@tanstack/react-query';
import { queryKeys } from '@/lib/queryKeys';
import { fetchPage, type IdPage } from '../api/videos';

// The two list queries, shared by the screen and by the preload that starts them before the
// screen's code has arrived (the same keys, so the screen finds the answer waiting).
export function pagedListQuery(qs: string, page: number, pageSize: number) {
  const offset = (page - 1) * pageSize;
  return queryOptions({
    queryKey: queryKeys.videos.list(`${qs}#${offset}+${pageSize}`),
    queryFn: ({ signal }) => fetchPage(qs, offset, pageSize, signal),
  });
}

export function endlessListQuery(qs: string, pageSize: number) {
  return infiniteQueryOptions({
    queryKey: queryKeys.videos.pages(`${qs}#${pageSize}`),
    queryFn: ({ pageParam, signal }) => fetchPage(qs, pageParam, pageSize, signal),
    initialPageParam: 0,
    getNextPageParam: (last: IdPage, all: IdPage[]) => {
      const loaded = all.reduce((n, p) => n + p.ids.length, 0);
      return loaded < last.total && last.ids.length ? loaded : undefined;
    },
  });
}

// Numbered pages: one query per page, the previous page shown until the next arrives. A
// request whose answer is no longer wanted (the search changed) is aborted through its signal.
export function usePagedList(qs: string, page: number, pageSize: number, enabled: boolean) {
  return useQuery({ ...pagedListQuery(qs, page, pageSize), placeholderData: keepPreviousData, enabled });
}

// Endless scrolling: pages appended as the end comes into view.
export function useEndlessList(qs: string, pageSize: number, enabled: boolean) {
  return useInfiniteQuery({ ...endlessListQuery(qs, pageSize), placeholderData: keepPreviousData, enabled });
}

import { keepPreviousData, useInfiniteQuery, useQuery } from '@tanstack/react-query';
import { queryKeys } from '@/lib/queryKeys';
import { fetchPage, type IdPage } from '../api/videos';

// Numbered pages: one query per page, the previous page shown until the next arrives.
export function usePagedList(qs: string, page: number, pageSize: number, enabled: boolean) {
  const offset = (page - 1) * pageSize;
  return useQuery({
    queryKey: queryKeys.videos.list(`${qs}#${offset}+${pageSize}`),
    queryFn: ({ signal }) => fetchPage(qs, offset, pageSize, signal),
    placeholderData: keepPreviousData,
    enabled,
  });
}

// Endless scrolling: pages appended as the end comes into view.
export function useEndlessList(qs: string, pageSize: number, enabled: boolean) {
  return useInfiniteQuery({
    queryKey: queryKeys.videos.pages(`${qs}#${pageSize}`),
    queryFn: ({ pageParam, signal }) => fetchPage(qs, pageParam, pageSize, signal),
    initialPageParam: 0,
    getNextPageParam: (last: IdPage, all: IdPage[]) => {
      const loaded = all.reduce((n, p) => n + p.ids.length, 0);
      return loaded < last.total && last.ids.length ? loaded : undefined;
    },
    placeholderData: keepPreviousData,
    enabled,
  });
}

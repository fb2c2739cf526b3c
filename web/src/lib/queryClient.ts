import { QueryCache, QueryClient } from '@tanstack/react-query';
import { ApiError } from './api';
import { useApp } from './appStore';
import { WRITTEN_KEYS } from './queryKeys';

export const queryClient = new QueryClient({
  queryCache: new QueryCache({
    onError: (e) => {
      if (e instanceof ApiError && e.status >= 500) {
        useApp.getState().showNotice({ kind: 'server', message: e.message });
      }
    },
  }),
  defaultOptions: {
    queries: {
      retry: (n, e) => n < 1 && !(e instanceof ApiError),
      refetchOnWindowFocus: false,
      staleTime: 30_000,
    },
  },
});

for (const key of WRITTEN_KEYS) queryClient.setQueryDefaults(key, { gcTime: Infinity, staleTime: Infinity });

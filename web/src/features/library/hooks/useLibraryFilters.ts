import { useCallback, useMemo } from 'react';
import { useSearchParams } from 'react-router-dom';
import { fromParams, toParams, type Filters } from '../api/filters';

// The filter state lives in the address: reading parses it, writing replaces it.
export function useLibraryFilters() {
  const [params, setParams] = useSearchParams();
  const key = params.toString();
  const filters = useMemo(() => fromParams(new URLSearchParams(key)), [key]);
  const page = Math.max(1, Number(params.get('page')) || 1);
  const qs = useMemo(() => toParams(filters).toString(), [filters]);

  const setFilters = useCallback(
    (next: Filters, opts: { replace?: boolean } = {}) => {
      setParams(toParams(next), { replace: opts.replace });
    },
    [setParams],
  );
  const update = useCallback(
    (patch: Partial<Filters>, opts: { replace?: boolean } = {}) => {
      const next: Filters = { ...fromParams(new URLSearchParams(window.location.search)), ...patch };
      for (const k of Object.keys(next) as Array<keyof Filters>) {
        if (next[k] === undefined || next[k] === '') delete next[k];
      }
      setParams(toParams(next), { replace: opts.replace });
    },
    [setParams],
  );
  const setPage = useCallback(
    (n: number) => {
      const p = new URLSearchParams(window.location.search);
      if (n <= 1) p.delete('page');
      else p.set('page', String(n));
      setParams(p);
    },
    [setParams],
  );
  return { filters, qs, page, setFilters, update, setPage };
}

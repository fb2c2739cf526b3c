// @vitest-environment jsdom
import { QueryClientProvider } from '@tanstack/react-query';
import { act, renderHook, waitFor } from '@testing-library/react';
import type { ReactNode } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { queryClient } from '@/lib/queryClient';
import { moveTarget } from '../components/VideoGrid';
import { usePagedList } from './useVideoList';

interface Call {
  url: string;
  signal: AbortSignal;
  answer(ids: string[], total: number): void;
}

// A fetch that answers when the test says so.
function stubFetch(): Call[] {
  const calls: Call[] = [];
  vi.stubGlobal('fetch', (url: string, init: RequestInit) =>
    new Promise<Response>((resolve, reject) => {
      const signal = init.signal!;
      signal.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError')));
      calls.push({
        url,
        signal,
        answer: (ids, total) =>
          resolve(new Response(JSON.stringify({ items: ids.map((id) => ({ id })), total }), { status: 200 })),
      });
    }),
  );
  return calls;
}

const wrapper = ({ children }: { children: ReactNode }) => <QueryClientProvider client={queryClient}>{children}</QueryClientProvider>;

afterEach(() => {
  vi.unstubAllGlobals();
  queryClient.clear();
});

describe('search results', () => {
  it('ask only for the newest text and keep the last results and count until they come', async () => {
    const calls = stubFetch();
    const { result, rerender } = renderHook(({ qs }) => usePagedList(qs, 1, 60, true), { wrapper, initialProps: { qs: 'q=o' } });
    await waitFor(() => expect(calls).toHaveLength(1));
    act(() => calls[0].answer(['a', 'b'], 2));
    await waitFor(() => expect(result.current.data?.ids).toEqual(['a', 'b']));

    rerender({ qs: 'q=oc' });
    await waitFor(() => expect(calls).toHaveLength(2));
    rerender({ qs: 'q=oce' });
    await waitFor(() => expect(calls).toHaveLength(3));
    // The middle keystroke's request is no longer wanted.
    expect(calls[1].signal.aborted).toBe(true);
    expect(calls[2].signal.aborted).toBe(false);
    expect(calls[2].url).toContain('q=oce');
    // The grid and its count stay as they were, not empty, while the newest text is asked.
    expect(result.current.data).toMatchObject({ ids: ['a', 'b'], total: 2 });
    expect(result.current.isPlaceholderData).toBe(true);

    act(() => calls[2].answer(['c'], 1));
    await waitFor(() => expect(result.current.data).toMatchObject({ ids: ['c'], total: 1 }));
  });
});

describe('arrow keys in the grid', () => {
  it.each<[string, number, number | null]>([
    ['ArrowRight', 5, 6],
    ['ArrowLeft', 5, 4],
    ['ArrowDown', 5, 9],
    ['ArrowUp', 5, 1],
    ['ArrowUp', 2, null],
    ['ArrowDown', 8, null],
    ['ArrowRight', 9, null],
    ['Home', 7, 0],
    ['End', 0, 9],
    ['Enter', 3, null],
  ])('%s from %i of 10 in rows of 4', (key, at, want) => {
    expect(moveTarget(key, at, 10, 4)).toBe(want);
  });
});

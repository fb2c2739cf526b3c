// @vitest-environment jsdom
import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useLoadMore } from './useLoadMore';

// An observer the test reports to, as the browser would after its frames.
let report: (near: boolean[]) => void = () => {};
class FakeObserver {
  constructor(cb: (entries: Array<{ isIntersecting: boolean }>) => void) {
    report = (near) => act(() => cb(near.map((isIntersecting) => ({ isIntersecting }))));
  }
  observe() {}
  disconnect() {}
}

beforeEach(() => vi.stubGlobal('IntersectionObserver', FakeObserver));
afterEach(() => vi.unstubAllGlobals());

function setup() {
  const loadMore = vi.fn();
  const end = { current: document.createElement('div') };
  const props = { enabled: true, hasMore: true, loading: false, failed: false, loadMore };
  const hook = renderHook((p: typeof props) => useLoadMore(end, p), { initialProps: props });
  const set = (change: Partial<typeof props>) => {
    Object.assign(props, change);
    hook.rerender({ ...props });
  };
  return { loadMore, set };
}

describe('the next page of an endless list', () => {
  it.each<[string, boolean[], number]>([
    ['the end came near', [true], 1],
    ['it left and came back while the page was busy', [false, true], 1],
    ['it came and left while the page was busy', [true, false], 0],
  ])('is asked for when %s', (_, batch, calls) => {
    const { loadMore } = setup();
    report(batch);
    expect(loadMore).toHaveBeenCalledTimes(calls);
  });

  it('is asked for again when a page arrives and the end is still near', () => {
    const { loadMore, set } = setup();
    report([true]);
    set({ loading: true });
    report([false, true]);
    expect(loadMore).toHaveBeenCalledTimes(1);
    set({ loading: false });
    expect(loadMore).toHaveBeenCalledTimes(2);
    set({ loading: true });
    set({ loading: false, hasMore: false });
    expect(loadMore).toHaveBeenCalledTimes(2);
  });

  it('after a failure, waits for the end to leave and come back', () => {
    const { loadMore, set } = setup();
    report([true]);
    set({ loading: true });
    set({ loading: false, failed: true });
    expect(loadMore).toHaveBeenCalledTimes(1);
    report([false]);
    report([true]);
    expect(loadMore).toHaveBeenCalledTimes(2);
  });
});

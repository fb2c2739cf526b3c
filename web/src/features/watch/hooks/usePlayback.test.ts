// @vitest-environment jsdom
import { renderHook } from '@testing-library/react';
import type { SyntheticEvent } from 'react';
import { describe, expect, it } from 'vitest';
import { DEFAULT_PREFS } from '@/lib/prefs';
import type { VideoFull } from '../api';
import { usePlayback } from './usePlayback';

const video = { id: 'v1', duration: 20, last_position: null, v: { file: 1 } } as unknown as VideoFull;

// A media event can still reach the handlers after the element left the page and React cleared
// the ref (leaving the watch page while it plays): they must read the element they were sent.
describe('usePlayback media handlers', () => {
  it('take the element from the event, not from the ref', () => {
    const { result } = renderHook(() => usePlayback(video, null, () => {}, DEFAULT_PREFS, () => {}));
    expect(result.current.videoRef.current).toBeNull();
    const el = document.createElement('video');
    el.play = () => Promise.resolve();
    Object.defineProperty(el, 'currentTime', { value: 7.5 });
    const event = { currentTarget: el } as unknown as SyntheticEvent<HTMLVideoElement>;

    expect(() => result.current.media.onTimeUpdate(event)).not.toThrow();
    expect(() => result.current.media.onLoadedMetadata(event)).not.toThrow();
  });
});

import type { VideoLite } from './types';

// A video is about to be opened (the pointer is over its card, or the card has the focus).
// The app decides what to start for it; lists only report it.
let follower: ((v: VideoLite) => void) | null = null;

export function followOpenIntent(fn: (v: VideoLite) => void): () => void {
  follower = fn;
  return () => {
    if (follower === fn) follower = null;
  };
}

export function openIntent(v: VideoLite): void {
  follower?.(v);
}

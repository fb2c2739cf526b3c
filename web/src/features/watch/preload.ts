import { videoUrl } from '@/components/video/media';
import { queryClient } from '@/lib/queryClient';
import { queryKeys } from '@/lib/queryKeys';
import { fetchVideoDetail } from '@/lib/serverCache';
import type { VideoLite } from '@/lib/types';

const loadPlayer = () => import('./components/Watch');

// The page opens on the player: its code and the video's detail (there is no list record to
// start from) are asked for together, before the start check answers.
export function preloadWatch(id: string): void {
  void loadPlayer();
  void queryClient.prefetchQuery({
    queryKey: queryKeys.videoDetail(id),
    queryFn: ({ signal }) => fetchVideoDetail(id, signal),
  });
}

// One element fetching the head of the file of the video most likely to be opened next, so
// that its index is in the browser's cache when the player asks.
let warm: HTMLVideoElement | null = null;

// A card is about to be opened: the player's code, and the start of the file. The detail is
// not needed to start (the list record stands in for it).
export function preloadPlayback(v: VideoLite): void {
  void loadPlayer();
  if (v.locked || v.encrypted || v.v.file <= 0) return;
  const src = videoUrl(v);
  if (warm?.getAttribute('src') === src) return;
  if (!warm) {
    warm = document.createElement('video');
    warm.muted = true;
    warm.preload = 'metadata';
  }
  warm.src = src;
}

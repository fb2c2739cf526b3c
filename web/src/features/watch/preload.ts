import { queryClient } from '@/lib/queryClient';
import { queryKeys } from '@/lib/queryKeys';
import { fetchVideoDetail } from '@/lib/serverCache';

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

// A card is about to be opened: the player's code. Not the file: a second request for the same
// address (a hidden element warming its head) would hold the browser's cache entry of that
// address, and the player's own range requests queue behind it until it lets go, which a
// paused preload never does.
export function preloadPlayback(): void {
  void loadPlayer();
}

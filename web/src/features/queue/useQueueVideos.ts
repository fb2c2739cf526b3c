import { useQuery } from '@tanstack/react-query';
import { get } from '@/lib/api';
import type { VideoPage } from '@/lib/types';
import { putVideos, useVideoRecords } from '@/lib/serverCache';

// Loads the records of queued videos that the cache does not hold yet.
export function useQueueVideos(ids: string[]) {
  const byId = useVideoRecords();
  const missing = Array.from(new Set(ids.filter((id) => !byId[id])));
  useQuery({
    queryKey: ['queue-videos', missing.join(',')],
    enabled: missing.length > 0,
    queryFn: async ({ signal }) => {
      for (let i = 0; i < missing.length; i += 200) {
        const chunk = missing.slice(i, i + 200);
        const page = await get<VideoPage>(`/api/videos?ids=${chunk.join(',')}&limit=200`, signal);
        putVideos(page.items);
      }
      return true;
    },
  });
  return byId;
}

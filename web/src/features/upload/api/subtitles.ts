import { get } from '@/lib/api';
import { queryClient } from '@/lib/queryClient';
import { queryKeys } from '@/lib/queryKeys';
import type { VideoLite } from '@/lib/types';

// Settles once the uploaded video is ready for its subtitles (the server refuses them while it
// is processed), or fails when it could not be processed or is gone. The record comes from the
// event stream through the cache; one fetch covers a change that came before the watch began.
export function whenReady(id: string): Promise<void> {
  return new Promise<void>((resolve, reject) => {
    let done = false;
    let seen = false;
    const finish = (ok: boolean, message = '') => {
      if (done) return;
      done = true;
      unsubscribe();
      if (ok) resolve();
      else reject(new Error(message));
    };
    const check = (v: VideoLite | undefined) => {
      if (done) return;
      if (!v) {
        if (seen) finish(false, 'its video was removed');
        return;
      }
      seen = true;
      if (v.status === 'ready') finish(true);
      else if (v.status === 'error') finish(false, v.error || 'its video could not be processed');
    };
    const unsubscribe = queryClient.getQueryCache().subscribe((e) => {
      const [kind, key] = e.query.queryKey;
      if (kind !== 'video' || key !== id) return;
      if (e.type === 'removed') check(undefined);
      else if (e.type === 'updated') check(e.query.state.data as VideoLite | undefined);
    });
    check(queryClient.getQueryData<VideoLite>(queryKeys.video(id)));
    get<VideoLite>(`/api/videos/${encodeURIComponent(id)}`).then(check, (e: Error) => finish(false, e.message));
  });
}

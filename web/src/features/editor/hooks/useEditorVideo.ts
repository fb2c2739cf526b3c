import { useQuery } from '@tanstack/react-query';
import { useEffect } from 'react';
import { usePrefs } from '@/lib/prefs';
import { appTitle } from '@/lib/title';
import { queryKeys } from '@/lib/queryKeys';
import { fetchVideoDetail, getVideo, putVideo } from '@/lib/serverCache';

// The video being edited: its detail, which the event stream keeps current.
export function useEditorVideo(id: string) {
  const privateTitles = usePrefs((s) => s.privateTitles);
  const { data: v, error, refetch } = useQuery({
    queryKey: queryKeys.videoDetail(id),
    queryFn: ({ signal }) => fetchVideoDetail(id, signal),
    staleTime: 0,
  });

  useEffect(() => {
    document.title = appTitle(v && !v.locked && !privateTitles ? `Edit ${v.title}` : 'Edit');
  }, [v, privateTitles]);

  // The list record follows the detail unless the stream already brought a newer one. The
  // stream keeps the detail current in turn (a pushed record is merged into it and refetched).
  useEffect(() => {
    if (!v) return;
    const cached = getVideo(v.id);
    if (!cached || (v.updated_at >= cached.updated_at && v.v.file >= cached.v.file)) putVideo(v);
  }, [v]);

  return { v, error, refetch };
}

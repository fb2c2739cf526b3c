import { useQuery } from '@tanstack/react-query';
import { useEffect, useRef } from 'react';
import { useVideo, useVideoCache } from '@/lib/caches';
import { usePrefs } from '@/lib/prefs';
import { appTitle } from '@/lib/title';
import { editorKey, fetchVideo } from '../api/editor';

// The video being edited: its detail, kept in step with the list record the stream pushes.
export function useEditorVideo(id: string) {
  const privateTitles = usePrefs((s) => s.privateTitles);
  const { data: v, error, refetch } = useQuery({
    queryKey: editorKey(id),
    queryFn: ({ signal }) => fetchVideo(id, signal),
    staleTime: 0,
  });
  const lite = useVideo(id);

  useEffect(() => {
    document.title = appTitle(v && !v.locked && !privateTitles ? `Edit ${v.title}` : 'Edit');
  }, [v, privateTitles]);

  // The list record in the cache follows the detail unless the stream already brought a newer
  // one, so that a stale list record cannot ask for the detail again and again.
  const shown = useRef(v);
  shown.current = v;
  useEffect(() => {
    if (!v) return;
    const cached = useVideoCache.getState().byId[v.id];
    if (!cached || (v.updated_at >= cached.updated_at && v.v.file >= cached.v.file)) useVideoCache.getState().put(v);
  }, [v]);
  // The list record comes through the event stream: reload the detail when the file, the
  // status or the scrubbing strip changed.
  useEffect(() => {
    const cur = shown.current;
    if (!lite || !cur) return;
    if (lite.v.file !== cur.v.file || lite.status !== cur.status || lite.v.sprite !== cur.v.sprite) void refetch();
  }, [lite, refetch]);

  return { v, error, refetch };
}

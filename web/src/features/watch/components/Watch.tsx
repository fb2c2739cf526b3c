import { useQuery } from '@tanstack/react-query';
import { ArrowLeft } from 'lucide-react';
import { useEffect } from 'react';
import { Link, useParams } from 'react-router-dom';
import { videoUrl } from '@/components/video/media';
import { ApiError, get } from '@/lib/api';
import { usePrefs } from '@/lib/prefs';
import { appTitle } from '@/lib/title';
import type { VideoLite } from '@/lib/types';

// Plays one video with the browser's own controls.
export default function Watch() {
  const { id = '' } = useParams();
  const privateTitles = usePrefs((s) => s.privateTitles);
  const { data: v, error } = useQuery({
    queryKey: ['video', id],
    queryFn: ({ signal }) => get<VideoLite>(`/api/videos/${encodeURIComponent(id)}`, signal),
  });
  useEffect(() => {
    document.title = appTitle(v && !v.locked && !privateTitles ? v.title : 'Watch');
  }, [v, privateTitles]);
  if (error) {
    return (
      <div className="empty">
        <h1>{error instanceof ApiError && error.status === 404 ? 'Not found' : "Couldn't load this video"}</h1>
        <p>{error instanceof ApiError && error.status === 404 ? 'This video is not in the library.' : error.message}</p>
        <Link to="/" className="btn btn-ghost">
          Back to the library
        </Link>
      </div>
    );
  }
  return (
    <div className="watch">
      <Link to="/" className="btn btn-ghost btn-sm watch-back">
        <ArrowLeft size={16} aria-hidden /> Library
      </Link>
      <div className="watch-frame">
        {v && v.v.file > 0 && !v.locked ? (
          <video className="watch-video" src={videoUrl(v)} controls autoPlay playsInline />
        ) : (
          <div className="watch-wait">{v?.locked ? 'This video is locked.' : v ? 'This video is still being processed.' : ''}</div>
        )}
      </div>
      <h1 className="watch-title">{v ? (v.locked ? 'Locked video' : v.title) : '\u00a0'}</h1>
    </div>
  );
}

import { useQuery } from '@tanstack/react-query';
import { VideoCard } from '@/components/video/VideoCard';
import { putVideos } from '@/lib/serverCache';
import { related } from '../../api';

// Videos like this one, each with why it was chosen.
export function RelatedPanel({ id }: { id: string }) {
  const { data, isPending, error } = useQuery({
    queryKey: ['related', id],
    queryFn: async ({ signal }) => {
      const r = await related(id, signal);
      putVideos(r.items);
      return { ids: r.items.map((v) => v.id), reasons: r.reasons };
    },
  });
  if (isPending) return <div className="panel-body" aria-busy="true" />;
  if (error) return <p className="panel-empty">Couldn't load related videos: {error.message}</p>;
  if (!data.ids.length) return <p className="panel-empty">Nothing related yet.</p>;
  return (
    <ul className="related" aria-label="Related videos">
      {data.ids.map((vid) => (
        <li key={vid}>
          <VideoCard id={vid} sizes="320px" reason={data.reasons[vid]} />
        </li>
      ))}
    </ul>
  );
}

import { useQuery } from '@tanstack/react-query';
import { ChevronRight } from 'lucide-react';
import { useEffect, useMemo } from 'react';
import { Link } from 'react-router-dom';
import { VideoCard } from '@/components/video/VideoCard';
import { get } from '@/lib/api';
import { HOME_SECTIONS, usePrefs } from '@/lib/prefs';
import { appTitle } from '@/lib/title';
import type { VideoPage } from '@/lib/types';
import { putVideos } from '@/lib/serverCache';
import { queryKeys } from '@/lib/queryKeys';

interface Section {
  title: string;
  query: Record<string, string>;
}

// Each section is one library query; "See all" opens the same query in the library.
const SECTIONS: Record<string, Section> = {
  continue: { title: 'Continue watching', query: { watched: 'in_progress', sort: 'watched' } },
  later: { title: 'Watch later', query: { watch_later: '1' } },
  foryou: { title: 'For you', query: { sort: 'recommended' } },
  favorites: { title: 'Favourites', query: { favorite: '1' } },
  popular: { title: 'Popular', query: { sort: 'plays' } },
  recent: { title: 'Recently added', query: { sort: 'added' } },
  random: { title: 'Random', query: { sort: 'random' } },
};

const ROW = 20;

function Row({ id, seed }: { id: string; seed: number }) {
  const s = SECTIONS[id];
  const query = useMemo(() => (id === 'random' ? { ...s.query, seed: String(seed) } : s.query), [id, s, seed]);
  const qs = new URLSearchParams(query).toString();
  const { data, isPending } = useQuery({
    queryKey: queryKeys.videos.home(id, qs),
    queryFn: async ({ signal }) => {
      const page = await get<VideoPage>(`/api/videos?${qs}&limit=${ROW}`, signal);
      putVideos(page.items);
      return { ids: page.items.map((v) => v.id), total: page.total, reasons: page.reasons };
    },
  });
  if (!isPending && !data?.ids.length) return null;
  const headingId = `home-${id}`;
  return (
    <section className="home-section" aria-labelledby={headingId}>
      <header className="home-head">
        <h2 id={headingId} className="home-title">
          {s.title}
        </h2>
        <Link to={`/?${qs}`} className="link home-all">
          See all <ChevronRight size={16} aria-hidden />
        </Link>
      </header>
      <ul className="row-scroll" aria-label={s.title}>
        {isPending
          ? Array.from({ length: 6 }, (_, i) => (
              <li key={i} className="row-item">
                <div className="card card-ghost">
                  <div className="thumb" />
                  <div className="card-body">
                    <div className="ghost-line" />
                  </div>
                </div>
              </li>
            ))
          : data!.ids.map((vid, i) => (
              <li key={vid} className="row-item">
                <VideoCard id={vid} sizes="260px" eager={i < 6} reason={data!.reasons?.[vid]} />
              </li>
            ))}
      </ul>
    </section>
  );
}

export default function Home() {
  const sections = usePrefs((s) => s.homeSections);
  const seed = useMemo(() => Math.floor(Math.random() * 1_000_000), []);
  useEffect(() => {
    document.title = appTitle('Home');
  }, []);
  const shown = sections.filter((id) => (HOME_SECTIONS as readonly string[]).includes(id));
  return (
    <div className="home">
      <h1 className="sr-only">Home</h1>
      {shown.map((id) => (
        <Row key={id} id={id} seed={seed} />
      ))}
      <p className="home-foot">
        <Link to="/" className="link">
          Browse the whole library
        </Link>
      </p>
    </div>
  );
}

import { Check, Clock, Heart, Shield } from 'lucide-react';
import { memo, useState, type KeyboardEvent, type MouseEvent } from 'react';
import { Link } from 'react-router-dom';
import { date, duration, resolution, size } from '@/lib/format';
import { openIntent } from '@/lib/intent';
import { usePrefs } from '@/lib/prefs';
import { useVideo } from '@/lib/serverCache';
import type { SubtitleMatch } from '@/lib/types';
import { watchPath } from './media';
import { VideoThumb } from './VideoThumb';

export interface CardProps {
  id: string;
  sizes: string;
  eager?: boolean;
  // The picture is among the first the screen shows: asked for before the others.
  priority?: boolean;
  selected?: boolean;
  selecting?: boolean;
  // Selection by click (with the event's modifier keys) or by Space.
  onSelect?: (id: string, e: { shiftKey: boolean }) => void;
  reason?: string;
  // Found by a line of its subtitles: shown, and the card opens at its time.
  match?: SubtitleMatch;
}

export const VideoCard = memo(function VideoCard({ id, sizes, eager, priority, selected = false, selecting = false, onSelect, reason, match }: CardProps) {
  const v = useVideo(id);
  const cardMeta = usePrefs((s) => s.cardMeta);
  const [hovered, setHovered] = useState(false);
  if (!v) return null;
  const title = v.locked ? 'Locked video' : v.title || 'Untitled';

  const onClick = (e: MouseEvent) => {
    if (!onSelect) return;
    if (selecting || e.shiftKey || e.metaKey || e.ctrlKey) {
      e.preventDefault();
      onSelect(id, e);
    }
  };
  const onKey = (e: KeyboardEvent) => {
    if (e.key === ' ' && onSelect) {
      e.preventDefault();
      onSelect(id, e);
    }
  };
  const meta = [resolution(v.width, v.height), size(v.size), date(v.created_at)].filter(Boolean).join(' · ');
  // The link reads as the title with what a person scans for ("Title, 0:20, 720p"), not as the
  // badge and the details run together.
  const spoken = v.locked
    ? ''
    : [v.duration ? duration(v.duration) : '', resolution(v.width, v.height), v.favorite ? 'favourite' : '', v.watch_later ? 'watch later' : '', v.encrypted ? 'encrypted' : '', cardMeta ? (reason ?? '') : '']
        .filter(Boolean)
        .map((t) => `, ${t}`)
        .join('') + (match ? `, says at ${duration(match.at)}: ${match.text}` : '');

  return (
    <article
      className={`card${selected ? ' is-selected' : ''}${selecting ? ' is-selecting' : ''}`}
      onPointerEnter={(e) => {
        if (e.pointerType !== 'mouse') return;
        setHovered(true);
        openIntent(v);
      }}
      onPointerLeave={() => setHovered(false)}
      data-id={id}
    >
      <Link to={watchPath(id, match)} className="card-link" onClick={onClick} onKeyDown={onKey} onFocus={() => openIntent(v)} data-card>
        <VideoThumb video={v} sizes={sizes} eager={eager} priority={priority} hovered={hovered} />
        <div className="card-body">
          {/* Not a heading: cards sit under headings of every level (the page's, Home's sections). */}
          <p className="card-title" title={v.locked ? undefined : v.title}>
            {title}
          </p>
          {match && !v.locked && (
            <p className="card-quote" aria-hidden>
              <span className="card-quote-text">“{match.text}”</span>
              <span className="card-quote-at tabular">{duration(match.at)}</span>
            </p>
          )}
          <span className="sr-only">{spoken}</span>
          {cardMeta && !v.locked && (
            <p className="card-meta tabular" aria-hidden>
              {v.favorite && <Heart size={12} className="card-fav" aria-label="Favourite" />}
              {v.watch_later && <Clock size={12} aria-label="Watch later" />}
              {v.encrypted && <Shield size={12} aria-label="Encrypted" />}
              <span>{reason ?? meta}</span>
            </p>
          )}
        </div>
      </Link>
      {onSelect && (
        <button
          type="button"
          role="checkbox"
          aria-checked={selected}
          aria-label={`Select ${title}`}
          className="card-check"
          tabIndex={selecting ? 0 : -1}
          onClick={(e) => onSelect(id, e)}
        >
          <Check size={14} aria-hidden />
        </button>
      )}
    </article>
  );
});

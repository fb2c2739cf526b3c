import { useCallback, type KeyboardEvent } from 'react';
import { VideoCard } from '@/components/video/VideoCard';

const SIZES = {
  sm: '(max-width: 600px) 50vw, 200px',
  md: '(max-width: 600px) 50vw, 320px',
  lg: '(max-width: 600px) 100vw, 480px',
} as const;

// Arrow keys move the focus between cards: left/right in reading order, up/down by one row
// (the row length is read from the layout, which depends on the window width).
function moveFocus(e: KeyboardEvent<HTMLUListElement>) {
  if (!['ArrowLeft', 'ArrowRight', 'ArrowUp', 'ArrowDown', 'Home', 'End'].includes(e.key)) return;
  const cards = Array.from(e.currentTarget.querySelectorAll<HTMLElement>('[data-card]'));
  const at = cards.indexOf(document.activeElement as HTMLElement);
  if (at < 0) return;
  const top = cards[0].getBoundingClientRect().top;
  let cols = cards.findIndex((c) => c.getBoundingClientRect().top > top + 1);
  if (cols <= 0) cols = cards.length;
  const to = {
    ArrowLeft: at - 1,
    ArrowRight: at + 1,
    ArrowUp: at - cols,
    ArrowDown: at + cols,
    Home: 0,
    End: cards.length - 1,
  }[e.key]!;
  if (to < 0 || to >= cards.length) return;
  e.preventDefault();
  cards[to].focus();
}

export function VideoGrid({
  ids,
  size,
  selected,
  onSelect,
  reasons,
}: {
  ids: string[];
  size: 'sm' | 'md' | 'lg';
  selected: ReadonlySet<string>;
  onSelect: (id: string, e: { shiftKey: boolean }) => void;
  reasons?: Record<string, string>;
}) {
  const selecting = selected.size > 0;
  const onKeyDown = useCallback(moveFocus, []);
  return (
    // eslint-disable-next-line jsx-a11y/no-noninteractive-element-interactions -- arrow keys from a card bubble here to move focus to the next card
    <ul className={`grid grid-${size}`} onKeyDown={onKeyDown} aria-label="Videos">
      {ids.map((id, i) => (
        <li key={id} className="grid-item">
          <VideoCard
            id={id}
            sizes={SIZES[size]}
            eager={i < 12}
            selected={selected.has(id)}
            selecting={selecting}
            onSelect={onSelect}
            reason={reasons?.[id]}
          />
        </li>
      ))}
    </ul>
  );
}

export function GridPlaceholder({ size, count }: { size: 'sm' | 'md' | 'lg'; count: number }) {
  return (
    <ul className={`grid grid-${size}`} aria-hidden>
      {Array.from({ length: count }, (_, i) => (
        <li key={i} className="grid-item">
          <div className="card card-ghost">
            <div className="thumb" />
            <div className="card-body">
              <div className="ghost-line" />
              <div className="ghost-line ghost-short" />
            </div>
          </div>
        </li>
      ))}
    </ul>
  );
}

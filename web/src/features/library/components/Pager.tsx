import { ChevronLeft, ChevronRight } from 'lucide-react';

// Page numbers around the current one, with the first and last always shown.
export function pageList(page: number, pages: number): Array<number | null> {
  const out: Array<number | null> = [];
  for (let i = 1; i <= pages; i++) {
    if (i === 1 || i === pages || Math.abs(i - page) <= 1) out.push(i);
    else if (out[out.length - 1] !== null) out.push(null);
  }
  return out;
}

export function Pager({ page, pages, onPage }: { page: number; pages: number; onPage: (n: number) => void }) {
  if (pages <= 1) return null;
  return (
    <nav className="pager" aria-label="Pages">
      <button type="button" className="icon-btn" aria-label="Previous page" disabled={page <= 1} onClick={() => onPage(page - 1)}>
        <ChevronLeft size={18} aria-hidden />
      </button>
      {pageList(page, pages).map((n, i) =>
        n === null ? (
          <span key={`gap${i}`} className="pager-gap" aria-hidden>
            …
          </span>
        ) : (
          <button key={n} type="button" className="pager-num tabular" aria-current={n === page ? 'page' : undefined} onClick={() => onPage(n)}>
            {n}
          </button>
        ),
      )}
      <button type="button" className="icon-btn" aria-label="Next page" disabled={page >= pages} onClick={() => onPage(page + 1)}>
        <ChevronRight size={18} aria-hidden />
      </button>
    </nav>
  );
}

import { Search, X } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { useLocation, useNavigate } from 'react-router-dom';

// The search field edits "q" of the library's address (from any screen it opens the library).
// "/" focuses it; Escape clears it.
//
// The wait for a next key is short: the list asks for only the newest text (an older request
// is aborted when its key is left) and keeps the last results on screen until the new ones
// arrive, so a keystroke costs one small request and no flash.
const TYPING_WAIT_MS = 50;

export function SearchBox({ focusOnOpen = false, onDone }: { focusOnOpen?: boolean; onDone?: () => void } = {}) {
  const location = useLocation();
  const navigate = useNavigate();
  const onLibrary = location.pathname === '/';
  const urlQ = onLibrary ? (new URLSearchParams(location.search).get('q') ?? '') : '';
  const [text, setText] = useState(urlQ);
  const input = useRef<HTMLInputElement>(null);
  const typing = useRef(false);

  useEffect(() => {
    if (!typing.current) setText(urlQ);
  }, [urlQ]);

  useEffect(() => {
    if (!typing.current) return;
    const t = setTimeout(() => {
      typing.current = false;
      const p = new URLSearchParams(window.location.pathname === '/' ? window.location.search : '');
      if (text.trim()) p.set('q', text);
      else p.delete('q');
      p.delete('page');
      const qs = p.toString();
      navigate(qs ? `/?${qs}` : '/', { replace: window.location.pathname === '/' });
    }, TYPING_WAIT_MS);
    return () => clearTimeout(t);
  }, [text, navigate]);

  // Opened by the phone's search button: the person wants to type at once.
  useEffect(() => {
    if (focusOnOpen) input.current?.focus();
  }, [focusOnOpen]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== '/' || e.ctrlKey || e.metaKey || e.altKey) return;
      const t = e.target as HTMLElement;
      if (t.closest('input, textarea, select, [contenteditable="true"]')) return;
      e.preventDefault();
      input.current?.focus();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  return (
    <div className="search" role="search">
      <Search size={16} className="search-icon" aria-hidden />
      <input
        ref={input}
        className="search-input"
        type="search"
        placeholder="Search videos"
        aria-label="Search videos"
        aria-keyshortcuts="/"
        value={text}
        onChange={(e) => {
          typing.current = true;
          setText(e.target.value);
        }}
        onKeyDown={(e) => {
          if (e.key === 'Escape') {
            if (text) {
              e.preventDefault();
              typing.current = true;
              setText('');
            } else {
              input.current?.blur();
              onDone?.();
            }
          }
        }}
      />
      {text && (
        <button
          type="button"
          className="icon-btn icon-btn-sm search-clear"
          aria-label="Clear search"
          onClick={() => {
            typing.current = true;
            setText('');
            input.current?.focus();
          }}
        >
          <X size={14} aria-hidden />
        </button>
      )}
    </div>
  );
}

import { ACCENTS, usePrefs, type Accent, type Theme } from './prefs';

// Keeps the page's theme class, accent and favicon in step with the preferences (the entry
// page's inline script did the same before the first paint).

function resolve(theme: Theme): 'dark' | 'light' {
  if (theme !== 'system') return theme;
  return window.matchMedia('(prefers-color-scheme: light)').matches ? 'light' : 'dark';
}

export function faviconSvg(accent: Accent): string {
  const fill = ACCENTS[accent];
  return `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 64 64"><rect width="64" height="64" rx="14" fill="${fill}"/><path d="M17 19h24L23 45h24" fill="none" stroke="#0b0b0e" stroke-width="7" stroke-linecap="round" stroke-linejoin="round"/><path d="M42 27l9 5-9 5z" fill="#0b0b0e"/></svg>`;
}

function setIcon(selector: string, href: string) {
  const link = document.querySelector<HTMLLinkElement>(selector);
  if (link && link.href !== href) link.href = href;
}

// The SVG recoloured, and a 64-pixel PNG drawn from it for browsers that prefer the PNG.
function applyFavicon(accent: Accent) {
  if (accent === 'indigo') {
    setIcon('link[rel="icon"][type="image/svg+xml"]', '/favicon.svg');
    setIcon('link[rel="icon"][type="image/png"]', '/favicon-32.png');
    return;
  }
  const svgUrl = `data:image/svg+xml,${encodeURIComponent(faviconSvg(accent))}`;
  setIcon('link[rel="icon"][type="image/svg+xml"]', svgUrl);
  const img = new Image();
  img.onload = () => {
    const canvas = document.createElement('canvas');
    canvas.width = canvas.height = 64;
    canvas.getContext('2d')?.drawImage(img, 0, 0, 64, 64);
    if (usePrefs.getState().accent === accent) {
      setIcon('link[rel="icon"][type="image/png"]', canvas.toDataURL('image/png'));
    }
  };
  img.src = svgUrl;
}

function apply() {
  const { theme, accent } = usePrefs.getState();
  const root = document.documentElement;
  // Only the theme's own class: others on the root (the app window's "in-app") stay.
  const mode = resolve(theme);
  root.classList.toggle('theme-dark', mode === 'dark');
  root.classList.toggle('theme-light', mode === 'light');
  const a = accent in ACCENTS ? accent : 'indigo';
  if (root.dataset.accent !== a) root.dataset.accent = a;
  applyFavicon(a);
}

export function followTheme(): () => void {
  apply();
  const media = window.matchMedia('(prefers-color-scheme: light)');
  const onMedia = () => apply();
  media.addEventListener('change', onMedia);
  const unsub = usePrefs.subscribe((s, old) => {
    if (s.theme !== old.theme || s.accent !== old.accent) apply();
  });
  return () => {
    media.removeEventListener('change', onMedia);
    unsub();
  };
}

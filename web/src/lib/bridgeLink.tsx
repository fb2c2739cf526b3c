import { useEffect } from 'react';
import { useNavigate } from 'react-router-dom';
import { create } from 'zustand';
import { toast } from '@/components/ui/toasts';
import { settingsLink } from './settingsLink';
import { post } from './api';
import { useApp } from './appStore';
import { bridge, inApp, listenNative, type TabInfo } from './bridge';
import { plural } from './format';
import { ACCENTS, usePrefs, type Accent } from './prefs';
import { faviconSvg } from './theme';
import { getBoot, onBoot } from './serverCache';

// Keeps the desktop app in step with the page (shown or gone, theme, badge, Dock icon) and
// carries out the app's messages. Does nothing outside the app.

// The app's tab list, as it last sent it.
export const useNativeTabs = create<{ tabs: TabInfo[] }>()(() => ({ tabs: [] }));

// The app icon in the accent, 512 pixels, as Base64 PNG (null: the default indigo icon).
export async function accentIconPng(accent: Accent): Promise<string | null> {
  if (accent === 'indigo' || !(accent in ACCENTS)) return null;
  const img = new Image();
  img.src = `data:image/svg+xml,${encodeURIComponent(faviconSvg(accent))}`;
  await img.decode();
  const canvas = document.createElement('canvas');
  canvas.width = canvas.height = 512;
  canvas.getContext('2d')?.drawImage(img, 0, 0, 512, 512);
  return canvas.toDataURL('image/png').replace(/^data:image\/png;base64,/, '');
}

function resolvedTheme(): 'light' | 'dark' {
  return document.documentElement.classList.contains('theme-light') ? 'light' : 'dark';
}

// Lock handlers come from the lock feature, which loads with the app.
let lockApp: () => void = () => undefined;
export function setNativeLock(fn: () => void): void {
  lockApp = fn;
}

function pressPlayerKey(key: string) {
  const target = document.activeElement ?? document.body;
  target.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }));
}

function pauseAll() {
  const pip = document.pictureInPictureElement;
  for (const v of Array.from(document.querySelectorAll('video'))) if (v !== pip) v.pause();
}

// The in-app address a click on this element follows, when it is a link of the page's own
// screens (not media, downloads or another window's target).
export function appLinkPath(target: EventTarget | null, page = window.location.href): string | null {
  const a = target instanceof Element ? target.closest<HTMLAnchorElement>('a[href]') : null;
  if (!a || a.hasAttribute('download') || (a.target && a.target !== '_self')) return null;
  let url: URL;
  try {
    url = new URL(a.getAttribute('href') ?? '', page);
  } catch {
    return null;
  }
  if (url.origin !== new URL(page).origin || url.pathname.startsWith('/media/') || url.pathname.startsWith('/api/')) return null;
  return url.pathname + url.search + url.hash;
}

// Opening a link in a new tab or window (middle click, Command or Control click, Shift click)
// asks the app for one of its own tabs or windows instead of a bare web view.
function followNewTabClicks(): () => void {
  const onClick = (e: globalThis.MouseEvent) => {
    if (e.defaultPrevented) return;
    const middle = e.type === 'auxclick' && e.button === 1;
    const primary = e.type === 'click' && e.button === 0;
    const tab = middle || (primary && (e.metaKey || e.ctrlKey));
    const ownWindow = primary && e.shiftKey && !e.metaKey && !e.ctrlKey && !e.altKey;
    if (!tab && !ownWindow) return;
    const path = appLinkPath(e.target);
    if (!path) return;
    e.preventDefault();
    if (tab) void bridge.newTab(path, !e.shiftKey);
    else void bridge.newWindow(path, false);
  };
  document.addEventListener('click', onClick);
  document.addEventListener('auxclick', onClick);
  return () => {
    document.removeEventListener('click', onClick);
    document.removeEventListener('auxclick', onClick);
  };
}

export function BridgeLink() {
  const navigate = useNavigate();

  useEffect(() => {
    if (!inApp()) return;
    void bridge.pageReady(true);
    const gone = () => void bridge.pageReady(false);
    window.addEventListener('pagehide', gone);

    // Theme: follow the class the theme code sets on the root element.
    let theme = resolvedTheme();
    void bridge.theme(theme);
    const watcher = new MutationObserver(() => {
      const t = resolvedTheme();
      if (t !== theme) void bridge.theme((theme = t));
    });
    watcher.observe(document.documentElement, { attributes: true, attributeFilter: ['class'] });

    // Dock icon in the accent.
    let accent = usePrefs.getState().accent;
    void accentIconPng(accent).then((png) => bridge.appIcon(png), () => undefined);
    const stopPrefs = usePrefs.subscribe((s) => {
      if (s.accent === accent) return;
      accent = s.accent;
      void accentIconPng(accent).then((png) => bridge.appIcon(png), () => undefined);
    });

    // Badge: running plus queued jobs.
    let badge = -1;
    const sendBadge = () => {
      const jobs = getBoot()?.jobs;
      const n = jobs ? jobs.running + jobs.queued : 0;
      if (n !== badge) void bridge.badge((badge = n));
    };
    sendBadge();
    const stopApp = onBoot(sendBadge);

    const stopMessages = listenNative((m) => {
      switch (m.name) {
        case 'navigate':
          navigate(m.value);
          break;
        case 'settings':
          navigate(...settingsLink({ pathname: window.location.pathname, search: window.location.search, hash: window.location.hash }));
          break;
        case 'lock':
          if (useApp.getState().auth?.enabled) lockApp();
          else void post('/api/vault/lock', {}).catch(() => undefined);
          break;
        case 'imported':
          if (m.value.status === 401) toast('Unlock zv to import', { tone: 'error' });
          else if (m.value.ok) toast(`Importing ${plural(m.value.count, 'file')}`, { tone: 'success' });
          else toast('Import failed', { tone: 'error' });
          break;
        case 'find':
          document.querySelector<HTMLInputElement>('.search-input')?.focus();
          break;
        case 'player':
          pressPlayerKey(m.value);
          break;
        case 'pause':
          pauseAll();
          break;
        case 'tabs':
          useNativeTabs.setState({ tabs: m.value });
          break;
        case 'miniPlayer':
          break;
      }
    });
    void bridge.tabs().then((tabs) => Array.isArray(tabs) && useNativeTabs.setState({ tabs }));
    const stopClicks = followNewTabClicks();

    return () => {
      gone();
      window.removeEventListener('pagehide', gone);
      watcher.disconnect();
      stopPrefs();
      stopApp();
      stopMessages();
      stopClicks();
    };
  }, [navigate]);

  return null;
}

import { create } from 'zustand';
import { createJSONStorage, persist } from 'zustand/middleware';

// Preferences of this browser, kept in local storage as {"state": {…}, "version": 0} under
// "zv:prefs" and shared by its tabs (except the player's volume, mute and rate).

export const ACCENTS = {
  indigo: '#7c83ff',
  blue: '#5aa2ff',
  violet: '#a78bfa',
  teal: '#2dd4bf',
  amber: '#fbbf24',
  rose: '#fb7185',
} as const;
export type Accent = keyof typeof ACCENTS;
export type Theme = 'dark' | 'light' | 'system';

export const HOME_SECTIONS = ['continue', 'later', 'foryou', 'favorites', 'popular', 'recent', 'random'] as const;
export type HomeSection = (typeof HOME_SECTIONS)[number];

export type SubtitleSize = 'sm' | 'md' | 'lg';
export type SubtitleBackground = 'shadow' | 'box' | 'solid';

export interface Prefs {
  theme: Theme;
  accent: Accent;
  libraryView: 'grid' | 'list';
  gridSize: 'sm' | 'md' | 'lg';
  paging: 'pages' | 'scroll';
  pageSize: number;
  headerList: 'categories' | 'playlists';
  hoverPreview: boolean;
  hoverPreviewDelay: number;
  cardMeta: boolean;
  editorMode: string;
  privateTitles: boolean;
  tableHidden: string[];
  homeSections: string[];
  volume: number;
  muted: boolean;
  playbackRate: number;
  rememberSpeed: boolean;
  defaultSpeed: number;
  autoplayNext: boolean;
  nextCountdown: number;
  theater: boolean;
  lightsOff: boolean;
  seekStep: number;
  jumpStep: number;
  controlsHideMs: number;
  showHeatmap: boolean;
  autoSkipIntro: boolean;
  resumePlayback: boolean;
  preloadNext: boolean;
  menuBarPlayer: boolean;
  // Subtitles: whether they show, the language and label last chosen, and their look.
  subtitles: boolean;
  subtitleLanguage: string;
  subtitleLabel: string;
  subtitleSize: SubtitleSize;
  subtitleBackground: SubtitleBackground;
}

export const DEFAULT_PREFS: Prefs = {
  theme: 'dark',
  accent: 'indigo',
  libraryView: 'grid',
  gridSize: 'md',
  paging: 'pages',
  pageSize: 60,
  headerList: 'categories',
  hoverPreview: true,
  hoverPreviewDelay: 150,
  cardMeta: true,
  editorMode: 'visual',
  privateTitles: false,
  tableHidden: [],
  homeSections: [...HOME_SECTIONS],
  volume: 1,
  muted: false,
  playbackRate: 1,
  rememberSpeed: true,
  defaultSpeed: 1,
  autoplayNext: true,
  nextCountdown: 5,
  theater: false,
  lightsOff: false,
  seekStep: 5,
  jumpStep: 10,
  controlsHideMs: 2500,
  showHeatmap: true,
  autoSkipIntro: false,
  resumePlayback: true,
  preloadNext: true,
  menuBarPlayer: true,
  subtitles: false,
  subtitleLanguage: '',
  subtitleLabel: '',
  subtitleSize: 'md',
  subtitleBackground: 'box',
};

export const PREFS_KEY = 'zv:prefs';
// Player state that stays with its tab.
export const TAB_LOCAL: ReadonlyArray<keyof Prefs> = ['volume', 'muted', 'playbackRate'];

type PrefsStore = Prefs & { set: (p: Partial<Prefs>) => void };

function prefsOnly(s: Partial<PrefsStore>): Partial<Prefs> {
  const out: Partial<Prefs> = {};
  for (const k of Object.keys(DEFAULT_PREFS) as Array<keyof Prefs>) {
    if (s[k] !== undefined) (out as Record<string, unknown>)[k] = s[k];
  }
  return out;
}

export const usePrefs = create<PrefsStore>()(
  persist(
    (set) => ({ ...DEFAULT_PREFS, set: (p) => set(p) }),
    {
      name: PREFS_KEY,
      version: 0,
      storage: createJSONStorage(() => localStorage),
      partialize: (s) => prefsOnly(s) as PrefsStore,
      merge: (persisted, current) => ({ ...current, ...prefsOnly((persisted ?? {}) as Partial<PrefsStore>) }),
    },
  ),
);

// The shared preferences another tab wrote that differ from ours (empty when nothing to do).
export function sharedChanges(current: Prefs, storedText: string | null): Partial<Prefs> {
  if (!storedText) return {};
  let state: Partial<Prefs>;
  try {
    state = prefsOnly((JSON.parse(storedText) as { state?: Partial<Prefs> })?.state ?? {});
  } catch {
    return {};
  }
  const out: Partial<Prefs> = {};
  for (const k of Object.keys(state) as Array<keyof Prefs>) {
    if (TAB_LOCAL.includes(k)) continue;
    if (JSON.stringify(state[k]) !== JSON.stringify(current[k])) {
      (out as Record<string, unknown>)[k] = state[k];
    }
  }
  return out;
}

// Applies other tabs' changes as they are written.
export function followOtherTabs(): () => void {
  const onStorage = (e: StorageEvent) => {
    if (e.key !== PREFS_KEY) return;
    const changes = sharedChanges(usePrefs.getState(), e.newValue);
    if (Object.keys(changes).length) usePrefs.setState(changes);
  };
  window.addEventListener('storage', onStorage);
  return () => window.removeEventListener('storage', onStorage);
}

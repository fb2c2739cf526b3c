import type { SubtitleTrack } from '@/lib/types';

// Which subtitle track plays, what it is called, and the text its cues show.

export interface SubtitleChoice {
  on: boolean;
  language: string;
  label: string;
}

const primary = (tag: string) => tag.trim().toLowerCase().split(/[-_]/)[0];
const known = (tag: string) => !!tag && primary(tag) !== 'und';

// The track to show: off, or the remembered language (the remembered label among several of
// it, full subtitles before forced ones), else the video's default track, else its first.
export function chooseTrack(tracks: readonly SubtitleTrack[], c: SubtitleChoice): SubtitleTrack | null {
  if (!c.on || !tracks.length) return null;
  if (known(c.language)) {
    const same = tracks.filter((t) => known(t.language) && primary(t.language) === primary(c.language));
    if (same.length) {
      return (
        same.find((t) => t.label === c.label && t.language.toLowerCase() === c.language.toLowerCase()) ??
        same.find((t) => t.label === c.label) ??
        same.find((t) => !t.forced && t.default) ??
        same.find((t) => !t.forced) ??
        same[0]
      );
    }
  }
  return tracks.find((t) => t.default) ?? tracks.find((t) => !t.forced) ?? tracks[0];
}

const browserLocales = (): string[] => (typeof navigator !== 'undefined' && navigator.languages ? [...navigator.languages, 'en'] : ['en']);

const namers = new Map<string, Intl.DisplayNames | null>();
function languageName(tag: string, locales: readonly string[]): string {
  if (!known(tag)) return '';
  const key = locales.join(',');
  if (!namers.has(key)) {
    try {
      namers.set(key, new Intl.DisplayNames([...locales], { type: 'language' }));
    } catch {
      namers.set(key, null);
    }
  }
  try {
    const n = namers.get(key)?.of(tag.trim());
    // An unknown code comes back as itself, which says no more than the code.
    return n && n.toLowerCase() !== tag.trim().toLowerCase() ? n : tag.trim();
  } catch {
    return '';
  }
}

// What a track is called in menus: its label, else its language's name (in the browser's
// language), else "Track N".
export function trackName(t: SubtitleTrack, index: number, locales: readonly string[] = browserLocales()): string {
  const base = t.label.trim() || languageName(t.language, locales) || `Track ${index + 1}`;
  return t.forced && !/forced/i.test(base) ? `${base} (forced)` : base;
}

const ENTITIES: Record<string, string> = { amp: '&', lt: '<', gt: '>', nbsp: '\u00a0', lrm: '\u200e', rlm: '\u200f', quot: '"', apos: "'" };

// A cue's text as plain text: WebVTT's markup (<i>, <c.x>, <v Name>, timestamps) dropped and
// its character references read; line breaks kept. It is only ever drawn as text.
export function cueText(raw: string): string {
  return raw
    .replace(/<[^>\n]*>/g, '')
    .replace(/&(amp|lt|gt|nbsp|lrm|rlm|quot|apos);/g, (_, e: string) => ENTITIES[e])
    .replace(/&#(x[0-9a-f]+|[0-9]+);/gi, (m, n: string) => {
      const code = n[0] === 'x' || n[0] === 'X' ? parseInt(n.slice(1), 16) : Number(n);
      return code > 0 && code <= 0x10ffff ? String.fromCodePoint(code) : m;
    })
    .replace(/\r\n?/g, '\n')
    .trim();
}

import { describe, expect, it } from 'vitest';
import type { SubtitleTrack } from '@/lib/types';
import { chooseTrack, cueText, trackName, type SubtitleChoice } from './subtitles';

const track = (id: number, language: string, label = '', more: Partial<SubtitleTrack> = {}): SubtitleTrack => ({
  id,
  language,
  label,
  source: 'upload',
  default: false,
  forced: false,
  cues: 1,
  charset: 'UTF-8',
  url: `/media/v/subs_${id}.vtt`,
  ...more,
});

describe('the track a video shows', () => {
  const en = track(1, 'en', 'English');
  const enSdh = track(2, 'en', 'English SDH');
  const frForced = track(3, 'fr', 'Français', { forced: true });
  const fr = track(4, 'fr-CA', 'Français');
  const deDefault = track(5, 'de', '', { default: true });
  const on = (language = '', label = ''): SubtitleChoice => ({ on: true, language, label });

  it.each<[string, SubtitleTrack[], SubtitleChoice, SubtitleTrack | null]>([
    ['off shows none', [en, deDefault], { on: false, language: 'en', label: '' }, null],
    ['no tracks', [], on('en'), null],
    ['the remembered language', [deDefault, en], on('en'), en],
    ['the remembered label among its language', [en, enSdh], on('en', 'English SDH'), enSdh],
    ['an unknown label: the first of the language', [en, enSdh], on('en', 'Other'), en],
    ['a regional tag matches its language, full before forced', [frForced, fr], on('fr'), fr],
    ['no track of the language: the default', [en, deDefault], on('ja'), deDefault],
    ['nothing remembered: the default', [en, deDefault], on(), deDefault],
    ['no default: the first full track', [frForced, en], on('ja'), en],
    ['an undetermined language matches nothing', [track(6, 'und'), deDefault], on('und'), deDefault],
  ])('%s', (_, tracks, choice, want) => {
    expect(chooseTrack(tracks, choice)).toBe(want);
  });
});

describe('track names', () => {
  it.each<[SubtitleTrack, number, string]>([
    [track(1, 'en', 'Director'), 0, 'Director'],
    [track(1, 'en', '  '), 0, 'English'],
    [track(1, 'pt-BR'), 0, 'Brazilian Portuguese'],
    [track(1, '', ''), 2, 'Track 3'],
    [track(1, 'und', ''), 0, 'Track 1'],
    [track(1, 'not a tag!', ''), 1, 'Track 2'],
    [track(1, 'fr', '', { forced: true }), 0, 'French (forced)'],
    [track(1, 'fr', 'Forced French', { forced: true }), 0, 'Forced French'],
  ])('%j at %i is %s', (t, i, want) => {
    expect(trackName(t, i, ['en'])).toBe(want);
  });
});

describe('cue text', () => {
  it.each<[string, string]>([
    ['Plain line', 'Plain line'],
    ['<i>Two</i>\n<b>lines</b>', 'Two\nlines'],
    ['<v Roger Bingham>We are in New York City', 'We are in New York City'],
    ['<c.yellow.bg_blue>Colour</c> and <00:00:01.500>time', 'Colour and time'],
    ['Fish &amp; chips &lt;3 &#233;t&#xE9;', 'Fish & chips <3 été'],
    ['<img src=x onerror=alert(1)>safe', 'safe'],
    ['a\r\nb', 'a\nb'],
  ])('%j reads %j', (raw, want) => {
    expect(cueText(raw)).toBe(want);
  });
});

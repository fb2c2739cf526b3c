import { describe, expect, it } from 'vitest';
import { isSubtitleFile, matchSubtitles } from './subtitleFiles';

describe('subtitle files and their videos', () => {
  const videos = ['trip.mp4', 'Trip.Part2.mkv', 'beach day.MOV', 'clip.2024.webm'];
  it.each<[string, number | null]>([
    ['trip.srt', 0],
    ['trip.en.srt', 0],
    ['trip.fr.forced.vtt', 0],
    ['TRIP.pt-BR.ass', 0],
    ['trip.English.ssa', 0],
    ['trip.part2.srt', 1],
    ['trip.part2.de.srt', 1],
    ['beach day.en.vtt', 2],
    ['clip.2024.srt', 3],
    ['clip.srt', null],
    ['trip.part3.srt', null],
    ['tripod.srt', null],
    ['other.srt', null],
  ])('%s belongs to video %s', (sub, want) => {
    expect(matchSubtitles(videos, [sub])).toEqual([want]);
  });

  it('answers in the order of the subtitle files', () => {
    expect(matchSubtitles(['a.mp4', 'b.mp4'], ['b.srt', 'c.srt', 'a.en.vtt'])).toEqual([1, null, 0]);
  });

  it.each<[string, boolean]>([
    ['a.srt', true],
    ['A.VTT', true],
    ['a.ass', true],
    ['a.ssa', true],
    ['a.sub', false],
    ['a.mp4', false],
  ])('%s is a subtitle file: %s', (name, want) => {
    expect(isSubtitleFile({ name })).toBe(want);
  });
});

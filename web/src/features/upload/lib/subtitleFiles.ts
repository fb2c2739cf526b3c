// Subtitle files chosen together with videos, and the video each belongs to by its name:
// trip.mp4 takes trip.srt, trip.en.srt and trip.fr.forced.vtt.

export const SUBTITLE_EXTENSIONS = ['.srt', '.vtt', '.ass', '.ssa'];

export function isSubtitleFile(f: { name: string }): boolean {
  const name = f.name.toLowerCase();
  return SUBTITLE_EXTENSIONS.some((ext) => name.endsWith(ext));
}

const stem = (name: string) => name.replace(/\.[^./\\]*$/, '').toLowerCase();

// What may follow the video's name: a language (en, pt-BR, english) and flags like "forced".
const tag = (t: string) => /^\p{L}{2,}(-[\p{L}\d]{2,8})*$/u.test(t);

// For each subtitle file, the index of its video among `videos`, or null when none has its
// name. The longest matching name wins ("trip.part2" over "trip").
export function matchSubtitles(videos: readonly string[], subtitles: readonly string[]): Array<number | null> {
  const stems = videos.map(stem);
  return subtitles.map((s) => {
    const sub = stem(s);
    let best: number | null = null;
    stems.forEach((v, i) => {
      if (!v) return;
      const fits = sub === v || (sub.startsWith(`${v}.`) && sub.slice(v.length + 1).split('.').every(tag));
      if (fits && (best === null || v.length > stems[best].length)) best = i;
    });
    return best;
  });
}

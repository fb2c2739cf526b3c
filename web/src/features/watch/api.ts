import { errorFrom, get, patch, post, del } from '@/lib/api';
import type { Chapter, Job, SubtitleTrack, VideoFull, VideoLite } from '@/lib/types';
import type { WatchReport } from './lib/watchReport';

// The detail shape of one video and the routes the player calls.

export type { Chapter, SpriteMeta, SubtitleTrack, VideoFull } from '@/lib/types';

// A list record standing in for the detail until it arrives, so playback starts at once.
export function fullFromLite(v: VideoLite): VideoFull {
  return {
    ...v,
    description: '',
    original_name: '',
    container: null,
    video_codec: null,
    audio_codec: null,
    bitrate: null,
    fps: null,
    has_original: false,
    original_size: null,
    sprite: null,
    chapters: [],
    subtitles: [],
    heat: [],
    intro_end: null,
    intro_suggested: null,
    poster_at: null,
    poster_custom: false,
    source_start: null,
    source_end: null,
    parent: null,
    clips: [],
    jobs: [],
    watch_seconds: 0,
  };
}

const vpath = (id: string) => `/api/videos/${encodeURIComponent(id)}`;

export interface DetailsChange {
  title?: string;
  description?: string;
  favorite?: boolean;
  watch_later?: boolean;
  category_id?: number | null;
  tags?: string[];
}
export const patchVideo = (id: string, body: DetailsChange) => patch<VideoFull>(vpath(id), body);

export const related = (id: string, signal?: AbortSignal) =>
  get<{ items: VideoLite[]; reasons: Record<string, string> }>(`${vpath(id)}/related?limit=12`, signal);

export const createChapter = (id: string, start: number, title: string) => post<Chapter>(`${vpath(id)}/chapters`, { start, title });
export const updateChapter = (cid: number, body: { start?: number; title?: string }) => patch<Chapter>(`/api/chapters/${cid}`, body);
export const deleteChapter = (cid: number) => del<void>(`/api/chapters/${cid}`);

export const createClip = (id: string, start: number, end: number, title: string) =>
  post<VideoLite>(`${vpath(id)}/clips`, { start, end, title });

export const posterFromFrame = (id: string, at: number) => post<Job>(`${vpath(id)}/poster`, { at });
export const posterReset = (id: string) => post<Job>(`${vpath(id)}/poster`, { reset: true });

// The image goes as the raw body, not as JSON.
export async function posterUpload(id: string, file: Blob): Promise<Job> {
  const res = await fetch(`${vpath(id)}/poster`, { method: 'PUT', body: file, credentials: 'same-origin' });
  if (!res.ok) throw await errorFrom(res);
  return (await res.json()) as Job;
}

// A subtitle file goes as the raw body; its name may carry the language and "forced"
// (trip.en.forced.srt), which the server reads.
export async function addSubtitles(id: string, file: File, opts: { language?: string; label?: string } = {}): Promise<SubtitleTrack> {
  const q = new URLSearchParams({ name: file.name });
  if (opts.language) q.set('language', opts.language);
  if (opts.label) q.set('label', opts.label);
  const res = await fetch(`${vpath(id)}/subtitles?${q}`, { method: 'POST', body: file, credentials: 'same-origin' });
  if (!res.ok) throw await errorFrom(res);
  return (await res.json()) as SubtitleTrack;
}
export const updateSubtitles = (id: string, track: number, body: { label?: string; language?: string; default?: boolean }) =>
  patch<SubtitleTrack>(`${vpath(id)}/subtitles/${track}`, body);
export const deleteSubtitles = (id: string, track: number) => del<void>(`${vpath(id)}/subtitles/${track}`);

export const sendWatch = (id: string, r: WatchReport) => post<void>(`${vpath(id)}/watch`, r);

// While the page goes away only a beacon still leaves; its body is plain text.
export function beaconWatch(id: string, r: WatchReport): void {
  const body = new Blob([JSON.stringify(r)], { type: 'text/plain' });
  if (!navigator.sendBeacon?.(`${vpath(id)}/watch`, body)) {
    void fetch(`${vpath(id)}/watch`, { method: 'POST', body: JSON.stringify(r), keepalive: true, credentials: 'same-origin' }).catch(() => {});
  }
}

export const spriteUrl = (v: VideoLite) => `/media/${v.id}/sprite.jpg?v=${v.v.sprite}`;
export const posterUrl = (v: VideoLite) => `/media/${v.id}/poster.jpg?v=${v.v.thumb}`;
export const chapterThumbUrl = (v: VideoLite, c: Chapter) => `/media/${v.id}/chapter_${c.id}.webp?v=${c.thumb_v}`;

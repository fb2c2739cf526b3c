import { get, patch, post } from '@/lib/api';
import type { Job, VideoLite } from '@/lib/types';
import type { Detected, Rect } from '../lib/crop';

export interface SpriteMeta {
  interval: number;
  cols: number;
  rows: number;
  tile_w: number;
  tile_h: number;
  count: number;
}

// The detail record of a video, as far as the editor reads it.
export interface VideoFull extends VideoLite {
  has_original: boolean;
  original_size: number | null;
  sprite: SpriteMeta | null;
  intro_end: number | null;
  intro_suggested: number | null;
  jobs: Job[];
}

export interface EditParams {
  trim_start: number;
  trim_end: number;
  crop: Rect | null;
  precise: boolean;
  encoder?: string;
  quality?: number;
}

export const editorKey = (id: string) => ['video-full', id] as const;

const base = (id: string) => `/api/videos/${encodeURIComponent(id)}`;

export const fetchVideo = (id: string, signal?: AbortSignal) => get<VideoFull>(base(id), signal);
export const applyEdit = (id: string, p: EditParams) => post<Job>(`${base(id)}/edit`, p);
export const revert = (id: string) => post<Job>(`${base(id)}/revert`);
export const dropOriginal = (id: string) => post<VideoFull>(`${base(id)}/purge-original`);
export const detectBars = (id: string) => get<Detected>(`${base(id)}/cropdetect`);
export const setIntroEnd = (id: string, at: number | null) => patch<VideoFull>(base(id), { intro_end: at });

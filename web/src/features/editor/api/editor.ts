import { get, patch, post } from '@/lib/api';
import type { Job, VideoFull } from '@/lib/types';
import type { Detected, Rect } from '../lib/crop';

export type { SpriteMeta, VideoFull } from '@/lib/types';

export interface EditParams {
  trim_start: number;
  trim_end: number;
  crop: Rect | null;
  precise: boolean;
  encoder?: string;
  quality?: number;
}

const base = (id: string) => `/api/videos/${encodeURIComponent(id)}`;

export const applyEdit = (id: string, p: EditParams) => post<Job>(`${base(id)}/edit`, p);
export const revert = (id: string) => post<Job>(`${base(id)}/revert`);
export const dropOriginal = (id: string) => post<VideoFull>(`${base(id)}/purge-original`);
export const detectBars = (id: string) => get<Detected>(`${base(id)}/cropdetect`);
export const setIntroEnd = (id: string, at: number | null) => patch<VideoFull>(base(id), { intro_end: at });

import type { SubtitleMatch, VideoLite } from '@/lib/types';

// Addresses of a video's files; each carries its version counter so a regenerated file gets
// a new address.
export const THUMB_WIDTHS = [320, 640, 1280] as const;

export function thumbSrcSet(v: VideoLite): string {
  return THUMB_WIDTHS.map((w) => `/media/${v.id}/thumb_${w}.webp?v=${v.v.thumb} ${w}w`).join(', ');
}
export const thumbUrl = (v: VideoLite, w = 640) => `/media/${v.id}/thumb_${w}.webp?v=${v.v.thumb}`;
export const previewUrl = (v: VideoLite) => `/media/${v.id}/preview.mp4?v=${v.v.preview}`;
export const videoUrl = (v: VideoLite) => `/media/${v.id}/video.mp4?v=${v.v.file}`;

// The video (or its kept original) as an attachment.
export const downloadUrl = (id: string, original = false) => `/media/${encodeURIComponent(id)}/download${original ? '?original=1' : ''}`;

// Starts a download without leaving the page.
export function startDownload(url: string): void {
  const a = document.createElement('a');
  a.href = url;
  a.download = '';
  document.body.append(a);
  a.click();
  a.remove();
}

// The player's address; a video found by what is said in it opens where it is said.
export const watchPath = (id: string, match?: SubtitleMatch) =>
  match && match.at > 0 ? `/watch/${id}?t=${Math.round(match.at * 10) / 10}` : `/watch/${id}`;

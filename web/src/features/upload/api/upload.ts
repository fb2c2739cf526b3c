import { errorFrom } from '@/lib/api';
import type { VideoLite } from '@/lib/types';

export const VIDEO_EXTENSIONS = [
  '.mp4', '.m4v', '.mov', '.mkv', '.webm', '.avi', '.wmv', '.flv', '.mpg', '.mpeg', '.ts', '.m2ts', '.mts', '.3gp', '.ogv',
];

export function isVideoFile(f: { name: string; type: string }): boolean {
  if (f.type.startsWith('video/')) return true;
  const name = f.name.toLowerCase();
  return VIDEO_EXTENSIONS.some((ext) => name.endsWith(ext));
}

export interface UploadAnswer {
  videos: VideoLite[];
  duplicates: Array<{ name: string; existing: VideoLite }>;
}

export interface UploadHandle {
  promise: Promise<UploadAnswer>;
  abort(): void;
}

// Progress is reported at most every 100 ms (and once at the end of the body).
export function sendFile(file: File, allowDuplicate: boolean, onProgress: (fraction: number) => void): UploadHandle {
  const xhr = new XMLHttpRequest();
  let last = 0;
  const promise = new Promise<UploadAnswer>((resolve, reject) => {
    xhr.open('POST', allowDuplicate ? '/api/upload?duplicates=allow' : '/api/upload');
    xhr.withCredentials = true;
    xhr.upload.onprogress = (e) => {
      if (!e.lengthComputable) return;
      const now = performance.now();
      if (now - last < 100 && e.loaded < e.total) return;
      last = now;
      onProgress(e.loaded / e.total);
    };
    xhr.onload = async () => {
      const res = new Response(xhr.responseText, { status: xhr.status, statusText: xhr.statusText });
      if (xhr.status >= 200 && xhr.status < 300) {
        try {
          resolve(JSON.parse(xhr.responseText) as UploadAnswer);
        } catch {
          resolve({ videos: [], duplicates: [] });
        }
      } else {
        reject(await errorFrom(res));
      }
    };
    xhr.onerror = () => reject(new Error('Network error'));
    xhr.onabort = () => reject(new Error('Upload canceled'));
    const body = new FormData();
    body.append('file', file, file.name);
    xhr.send(body);
  });
  return { promise, abort: () => xhr.abort() };
}

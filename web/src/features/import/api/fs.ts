import { get, post } from '@/lib/api';
import type { Job } from '@/lib/types';

export interface FsEntry {
  name: string;
  size: number;
}

export interface FsListing {
  path: string;
  parent: string | null;
  dirs: string[];
  files: FsEntry[];
  roots: string[];
}

// The last folder the browser showed, so the next visit starts there.
export const IMPORT_PATH_KEY = 'zv:importPath';

export const browse = (path: string, signal?: AbortSignal) =>
  get<FsListing>(`/api/fs${path ? `?path=${encodeURIComponent(path)}` : ''}`, signal);

export interface ImportRequest {
  paths: string[];
  recursive: boolean;
  mode: 'copy' | 'move';
  skip_duplicates: boolean;
}

export const startImport = (r: ImportRequest) => post<Job>('/api/import', r);

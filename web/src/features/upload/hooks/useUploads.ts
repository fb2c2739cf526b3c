import { create } from 'zustand';
import { toast } from '@/components/ui/toasts';
import { post } from '@/lib/api';
import { fingerprint } from '@/lib/fingerprint';
import { plural } from '@/lib/format';
import type { VideoLite } from '@/lib/types';
import { getBoot } from '@/lib/serverCache';
import { addSubtitles } from '@/features/watch';
import { whenReady } from '../api/subtitles';
import { isVideoFile, sendFile, type UploadHandle } from '../api/upload';
import { isSubtitleFile, matchSubtitles } from '../lib/subtitleFiles';

// A subtitle file that came with a video: it is added once the video is ready.
export interface SubtitleUpload {
  file: File;
  status: 'waiting' | 'adding' | 'added' | 'failed';
  error?: string;
}

export type UploadStatus = 'checking' | 'queued' | 'uploading' | 'done' | 'duplicate' | 'failed';

export interface Upload {
  key: number;
  file: File;
  status: UploadStatus;
  progress: number;
  fingerprint?: string;
  error?: string;
  existing?: VideoLite | null;
  video?: VideoLite;
  force?: boolean;
  subtitles?: SubtitleUpload[];
}

interface Uploads {
  items: Upload[];
  add(files: File[]): Promise<void>;
  force(key: number): void;
  cancel(key: number): void;
  clearFinished(): void;
}

const PARALLEL = 2;
let seq = 0;
const handles = new Map<number, UploadHandle>();
// Counts of the current round, summed up in one notice once everything has finished.
let round = { uploaded: 0, duplicates: 0, failed: 0 };

const active = (u: Upload) => u.status === 'checking' || u.status === 'queued' || u.status === 'uploading';

export const useUploads = create<Uploads>()((set, get) => {
  const update = (key: number, patch: Partial<Upload>) =>
    set((s) => ({ items: s.items.map((u) => (u.key === key ? { ...u, ...patch } : u)) }));
  const updateSub = (key: number, file: File, patch: Partial<SubtitleUpload>) =>
    set((s) => ({
      items: s.items.map((u) => (u.key === key && u.subtitles ? { ...u, subtitles: u.subtitles.map((t) => (t.file === file ? { ...t, ...patch } : t)) } : u)),
    }));

  // The video's subtitle files, posted one after another once the server has made the video.
  const addSubtitlesOf = async (key: number, videoId: string) => {
    const subs = get().items.find((u) => u.key === key)?.subtitles ?? [];
    if (!subs.length) return;
    try {
      await whenReady(videoId);
    } catch (e) {
      for (const t of subs) updateSub(key, t.file, { status: 'failed', error: (e as Error).message });
      toast(`Subtitles not added: ${(e as Error).message}`, { tone: 'error' });
      return;
    }
    for (const t of subs) {
      updateSub(key, t.file, { status: 'adding' });
      try {
        await addSubtitles(videoId, t.file);
        updateSub(key, t.file, { status: 'added' });
      } catch (e) {
        updateSub(key, t.file, { status: 'failed', error: (e as Error).message });
        toast(`Subtitles not added: ${t.file.name}`, { tone: 'error' });
      }
    }
  };

  const finishRound = () => {
    if (get().items.some(active)) return;
    const { uploaded, duplicates, failed } = round;
    if (!uploaded && !duplicates && !failed) return;
    const parts = [];
    if (uploaded) parts.push(`Uploaded ${plural(uploaded, 'video')}`);
    if (duplicates) parts.push(`${plural(duplicates, 'duplicate')} skipped`);
    if (failed) parts.push(`${failed} failed`);
    toast(parts.join(' · '), { tone: failed ? 'error' : 'success' });
    round = { uploaded: 0, duplicates: 0, failed: 0 };
  };

  const pump = () => {
    const items = get().items;
    let running = items.filter((u) => u.status === 'uploading').length;
    for (const u of items) {
      if (running >= PARALLEL) break;
      if (u.status !== 'queued') continue;
      running++;
      start(u);
    }
    finishRound();
  };

  const start = (u: Upload) => {
    update(u.key, { status: 'uploading', progress: 0, error: undefined });
    const h = sendFile(u.file, !!u.force, (p) => update(u.key, { progress: p }));
    handles.set(u.key, h);
    h.promise.then(
      (answer) => {
        const dup = answer.duplicates[0];
        if (dup && !answer.videos.length) {
          round.duplicates++;
          update(u.key, { status: 'duplicate', existing: dup.existing, progress: 1 });
        } else {
          round.uploaded++;
          update(u.key, { status: 'done', progress: 1, video: answer.videos[0] });
          if (answer.videos[0]) void addSubtitlesOf(u.key, answer.videos[0].id);
        }
      },
      (e: Error) => {
        round.failed++;
        update(u.key, { status: 'failed', error: e.message });
        for (const t of get().items.find((x) => x.key === u.key)?.subtitles ?? []) updateSub(u.key, t.file, { status: 'failed', error: 'its video was not uploaded' });
        toast(`Upload failed: ${u.file.name}`, { tone: 'error' });
      },
    ).finally(() => {
      handles.delete(u.key);
      pump();
    });
  };

  return {
    items: [],
    async add(files) {
      const videos = files.filter(isVideoFile);
      const subtitleFiles = files.filter((f) => !isVideoFile(f) && isSubtitleFile(f));
      const skipped = files.filter((f) => !isVideoFile(f) && !isSubtitleFile(f));
      // Subtitle files go with the video of their name; one without is said, not dropped.
      const owners = matchSubtitles(videos.map((f) => f.name), subtitleFiles.map((f) => f.name));
      const unmatched = subtitleFiles.filter((_, i) => owners[i] === null);
      if (unmatched.length) {
        toast(
          unmatched.length === 1
            ? `${unmatched[0].name} has no video of its name in this upload: add it from the video's details`
            : `${unmatched.length} subtitle files have no video of their name in this upload: add them from the videos' details`,
          { tone: 'error' },
        );
      }
      if (skipped.length) {
        toast(
          skipped.length === 1
            ? `${skipped[0].name} is not a video and was skipped`
            : `${skipped.length} files are not videos and were skipped`,
          { tone: 'error' },
        );
      }
      if (!videos.length) return;
      const fresh: Upload[] = videos.map((file, vi) => {
        const subtitles = subtitleFiles.filter((_, i) => owners[i] === vi).map((f): SubtitleUpload => ({ file: f, status: 'waiting' }));
        return { key: ++seq, file, status: 'checking', progress: 0, ...(subtitles.length ? { subtitles } : {}) };
      });
      set((s) => ({ items: [...s.items, ...fresh] }));

      const settings = getBoot()?.settings;
      const checkDuplicates = settings?.skip_duplicates ?? true;
      if (checkDuplicates) {
        const prints = await Promise.all(fresh.map((u) => fingerprint(u.file).catch(() => '')));
        let matches: Record<string, VideoLite> = {};
        const wanted = [...new Set(prints.filter(Boolean))];
        if (wanted.length) {
          try {
            matches = (await post<{ matches: Record<string, VideoLite> }>('/api/videos/fingerprints', { fingerprints: wanted })).matches ?? {};
          } catch {
            // the server checks again on upload
          }
        }
        const queued = new Set(
          get().items.filter((u) => u.fingerprint && (u.status === 'queued' || u.status === 'uploading' || u.status === 'done')).map((u) => u.fingerprint!),
        );
        fresh.forEach((u, i) => {
          const fp = prints[i];
          if (fp && matches[fp]) {
            round.duplicates++;
            update(u.key, { status: 'duplicate', fingerprint: fp, existing: matches[fp] });
          } else if (fp && queued.has(fp)) {
            round.duplicates++;
            update(u.key, { status: 'duplicate', fingerprint: fp, existing: null });
          } else {
            if (fp) queued.add(fp);
            update(u.key, { status: 'queued', fingerprint: fp || undefined });
          }
        });
      } else {
        fresh.forEach((u) => update(u.key, { status: 'queued' }));
      }
      pump();
    },
    force(key) {
      const u = get().items.find((x) => x.key === key);
      if (!u || u.status !== 'duplicate') return;
      round.duplicates = Math.max(0, round.duplicates - 1);
      update(key, { status: 'queued', force: true, existing: undefined });
      pump();
    },
    cancel(key) {
      const h = handles.get(key);
      if (h) h.abort();
      else {
        const u = get().items.find((x) => x.key === key);
        if (u && (u.status === 'queued' || u.status === 'checking')) {
          update(key, { status: 'failed', error: 'Upload canceled', subtitles: u.subtitles?.map((t) => ({ ...t, status: 'failed', error: 'its video was not uploaded' })) });
          pump();
        }
      }
    },
    clearFinished() {
      set((s) => ({ items: s.items.filter(active) }));
    },
  };
});

import { create } from 'zustand';
import type { Job, VideoLite } from '@/lib/types';

// Videos by id: lists hold ids, cards read the record here, and the event stream writes into
// it, so a pushed change redraws only that video's card.
interface VideoCache {
  byId: Record<string, VideoLite>;
  putMany(items: VideoLite[]): void;
  put(v: VideoLite): void;
  remove(id: string): void;
  clear(): void;
}

export const useVideoCache = create<VideoCache>()((set) => ({
  byId: {},
  putMany: (items) =>
    set((s) => {
      if (!items.length) return {};
      const byId = { ...s.byId };
      for (const v of items) byId[v.id] = v;
      return { byId };
    }),
  put: (v) => set((s) => ({ byId: { ...s.byId, [v.id]: v } })),
  remove: (id) =>
    set((s) => {
      if (!(id in s.byId)) return {};
      const byId = { ...s.byId };
      delete byId[id];
      return { byId };
    }),
  clear: () => set({ byId: {} }),
}));

export function useVideo(id: string): VideoLite | undefined {
  return useVideoCache((s) => s.byId[id]);
}

interface JobCache {
  byId: Record<number, Job>;
  put(j: Job): void;
  putMany(items: Job[]): void;
  clear(): void;
}

export const useJobCache = create<JobCache>()((set) => ({
  byId: {},
  put: (j) => set((s) => ({ byId: { ...s.byId, [j.id]: j } })),
  putMany: (items) =>
    set((s) => {
      if (!items.length) return {};
      const byId = { ...s.byId };
      for (const j of items) byId[j.id] = j;
      return { byId };
    }),
  clear: () => set({ byId: {} }),
}));

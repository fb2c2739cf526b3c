import { create } from 'zustand';

export interface Toast {
  id: number;
  text: string;
  tone?: 'info' | 'error' | 'success';
  action?: { label: string; run: () => void };
}

interface Toasts {
  items: Toast[];
  show(t: Omit<Toast, 'id'>, ms?: number): void;
  dismiss(id: number): void;
}

let seq = 0;

export const useToasts = create<Toasts>()((set, get) => ({
  items: [],
  show: (t, ms = 5000) => {
    const id = ++seq;
    set((s) => ({ items: [...s.items.slice(-3), { ...t, id }] }));
    if (ms > 0) setTimeout(() => get().dismiss(id), ms);
  },
  dismiss: (id) => set((s) => ({ items: s.items.filter((t) => t.id !== id) })),
}));

export const toast = (text: string, extra: Partial<Omit<Toast, 'id' | 'text'>> = {}, ms?: number) =>
  useToasts.getState().show({ text, ...extra }, ms);

import { create } from 'zustand';
import type { AuthState } from '@/lib/types';

// The start-up states of the client and the notices over it. The bootstrap is server data and
// lives in the query cache.
export type Phase = 'checking' | 'pair' | 'macLocked' | 'locked' | 'ready';

// Full-screen notices over whatever is shown.
export type Notice =
  | { kind: 'unreachable' }
  | { kind: 'stale' }
  | { kind: 'notfound' }
  | { kind: 'server'; message: string };

interface AppState {
  phase: Phase;
  auth: AuthState | null;
  notice: Notice | null;
  // Set by the shell: opens the file picker for uploads.
  pickFiles: (() => void) | null;
  setPhase(phase: Phase, auth?: AuthState | null): void;
  showNotice(n: Notice | null): void;
  clear(): void;
}

export const useApp = create<AppState>()((set) => ({
  phase: 'checking',
  auth: null,
  notice: null,
  pickFiles: null,
  setPhase: (phase, auth) => set((s) => ({ phase, auth: auth === undefined ? s.auth : auth })),
  showNotice: (notice) =>
    set((s) => {
      // An unreachable server outranks everything else until it is back.
      if (s.notice?.kind === 'unreachable' && notice && notice.kind !== 'unreachable') return {};
      return { notice };
    }),
  clear: () => set({ auth: null }),
}));

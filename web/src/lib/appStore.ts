import { create } from 'zustand';
import type { AuthState, Bootstrap, Settings } from '@/lib/types';

// The start-up states of the client and the app state from the bootstrap.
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
  boot: Bootstrap | null;
  notice: Notice | null;
  // Set by the shell: opens the file picker for uploads.
  pickFiles: (() => void) | null;
  setPhase(phase: Phase, auth?: AuthState | null): void;
  setBoot(boot: Bootstrap): void;
  setSettings(settings: Settings): void;
  showNotice(n: Notice | null): void;
  clear(): void;
}

export const useApp = create<AppState>()((set) => ({
  phase: 'checking',
  auth: null,
  boot: null,
  notice: null,
  pickFiles: null,
  setPhase: (phase, auth) => set((s) => ({ phase, auth: auth === undefined ? s.auth : auth })),
  setBoot: (boot) => set({ boot }),
  setSettings: (settings) => set((s) => (s.boot ? { boot: { ...s.boot, settings } } : {})),
  showNotice: (notice) =>
    set((s) => {
      // An unreachable server outranks everything else until it is back.
      if (s.notice?.kind === 'unreachable' && notice && notice.kind !== 'unreachable') return {};
      return { notice };
    }),
  clear: () => set({ boot: null, auth: null }),
}));

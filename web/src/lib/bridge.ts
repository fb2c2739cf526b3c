// The bridge to the desktop app. Inside the app's window the page finds "zvNative" on its
// window: calling it with a name and an argument object answers a promise of the app's reply.
// Everywhere else (and whenever the app fails to answer) every call answers nothing, so the
// rest of the client can ask freely and treat "nothing" as "not in the app".

export type NativeFn = (name: string, arg?: Record<string, unknown>) => Promise<unknown>;

export interface TabInfo {
  id: string;
  title?: string;
  path?: string;
  active?: boolean;
  muted?: boolean;
  [key: string]: unknown;
}

// What the page expects back from each call that answers something.
export interface NativeAnswers {
  windowState: { fullScreen: boolean };
  tabs: TabInfo[];
  saveFile: { ok: boolean };
  chooseLibrary: { ok: boolean; path?: string; existing?: boolean };
  libraryInfo: { path: string };
  lockInfo: { method: 'touchID' | 'password'; vaultKey?: boolean };
  authenticate: { ok: boolean; error?: string; canceled?: boolean };
  vaultUnlock: { ok: boolean; error?: string };
  macIdle: { seconds: number };
}

type Win = { zvNative?: unknown; zvDispatch?: unknown };

function native(w: Win | undefined = globalThis as unknown as Win): NativeFn | null {
  const fn = w?.zvNative;
  return typeof fn === 'function' ? (fn as NativeFn) : null;
}

// Whether the page runs inside the desktop app.
export function inApp(): boolean {
  return native() !== null;
}

// Calls the app; answers undefined outside the app, when the call throws or its promise fails.
export async function callNative<K extends keyof NativeAnswers>(
  name: K,
  arg?: Record<string, unknown>,
): Promise<NativeAnswers[K] | undefined>;
export async function callNative(name: string, arg?: Record<string, unknown>): Promise<unknown>;
export async function callNative(name: string, arg?: Record<string, unknown>): Promise<unknown> {
  const fn = native();
  if (!fn) return undefined;
  try {
    const answer = await fn.call(globalThis, name, arg ?? {});
    return answer ?? undefined;
  } catch {
    return undefined;
  }
}

// --- typed calls -----------------------------------------------------------------------------

export const bridge = {
  pageReady: (value: boolean) => callNative('pageReady', { value }),
  theme: (value: 'light' | 'dark') => callNative('theme', { value }),
  badge: (value: number) => callNative('badge', { value }),
  appIcon: (png: string | null) => callNative('appIcon', { png }),
  windowState: () => callNative('windowState'),
  dragWindow: () => callNative('dragWindow'),
  titlebarDoubleClick: () => callNative('titlebarDoubleClick'),
  newTab: (path: string, background = false) => callNative('newTab', { path, background }),
  newWindow: (path: string, background = false) => callNative('newWindow', { path, background }),
  tabs: () => callNative('tabs'),
  selectTab: (id: string) => callNative('selectTab', { id }),
  closeTab: (id: string) => callNative('closeTab', { id }),
  closeOtherTabs: (id: string) => callNative('closeOtherTabs', { id }),
  duplicateTab: (id: string) => callNative('duplicateTab', { id }),
  tabToWindow: (id: string) => callNative('tabToWindow', { id }),
  muteTab: (id: string) => callNative('muteTab', { id }),
  moveTab: (id: string, index: number) => callNative('moveTab', { id, index }),
  importFiles: () => callNative('importFiles'),
  saveFile: (name: string, content: string) => callNative('saveFile', { name, content }),
  chooseLibrary: () => callNative('chooseLibrary'),
  useLibrary: (path: string) => callNative('useLibrary', { path }),
  libraryInfo: () => callNative('libraryInfo'),
  lockInfo: () => callNative('lockInfo'),
  authenticate: (action: 'enable' | 'unlock') => callNative('authenticate', { action }),
  vaultUnlock: (arg: { all: true } | { ids: string[] }) => callNative('vaultUnlock', arg),
  macIdle: () => callNative('macIdle'),
};

// --- messages from the app -------------------------------------------------------------------

export type NativeMessage =
  | { name: 'navigate'; value: string }
  | { name: 'settings' }
  | { name: 'lock' }
  | { name: 'imported'; value: { count: number; ok: boolean; status: number } }
  | { name: 'find' }
  | { name: 'miniPlayer'; value?: unknown }
  | { name: 'player'; value: string }
  | { name: 'tabs'; value: TabInfo[] }
  | { name: 'pause' };

type Handler = (m: NativeMessage) => void;
const handlers = new Set<Handler>();

// Reads one message as the app sends it: a name and its value, or an object {"name", "value"}.
export function readMessage(name: unknown, value?: unknown): NativeMessage | null {
  if (name && typeof name === 'object' && typeof (name as { name?: unknown }).name === 'string') {
    const o = name as { name: string; value?: unknown };
    return readMessage(o.name, o.value);
  }
  if (typeof name !== 'string') return null;
  switch (name) {
    case 'navigate':
      return typeof value === 'string' && value.startsWith('/') ? { name, value } : null;
    case 'player':
      return typeof value === 'string' ? { name, value } : null;
    case 'imported': {
      const v = (value ?? {}) as { count?: unknown; ok?: unknown; status?: unknown };
      return { name, value: { count: Number(v.count) || 0, ok: !!v.ok, status: Number(v.status) || 0 } };
    }
    case 'tabs':
      return { name, value: Array.isArray(value) ? (value as TabInfo[]) : [] };
    case 'miniPlayer':
      return { name, value };
    case 'settings':
    case 'lock':
    case 'find':
    case 'pause':
      return { name };
    default:
      return null;
  }
}

// Installs the page's dispatch function ("zvDispatch") for the app to call; answers a stop.
export function listenNative(h: Handler): () => void {
  handlers.add(h);
  const w = globalThis as unknown as Win;
  if (typeof w.zvDispatch !== 'function') {
    w.zvDispatch = (name: unknown, value?: unknown) => {
      const m = readMessage(name, value);
      if (m) handlers.forEach((fn) => fn(m));
    };
  }
  return () => {
    handlers.delete(h);
  };
}

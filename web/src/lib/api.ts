// The one way the client talks to the server's JSON API: same origin, cookies, JSON bodies,
// and errors read from the {"error": …} envelope.

export class ApiError extends Error {
  constructor(
    message: string,
    readonly status: number,
  ) {
    super(message);
    this.name = 'ApiError';
  }
}

// A request that never reached the server (it is down, or the network is).
export class NetworkError extends Error {
  constructor(message = 'Network error') {
    super(message);
    this.name = 'NetworkError';
  }
}

type Listener = (e: ApiError | NetworkError, path: string) => void;
const listeners = new Set<Listener>();

// Observers of failures (the start-state machine watches 401s and unreachable servers).
export function onApiFailure(l: Listener): () => void {
  listeners.add(l);
  return () => listeners.delete(l);
}

export async function errorFrom(res: Response): Promise<ApiError> {
  const text = await res.text().catch(() => '');
  let message = '';
  try {
    const body = JSON.parse(text) as { error?: unknown };
    if (typeof body?.error === 'string') message = body.error;
  } catch {
    // not JSON: the body text itself is the message
  }
  if (!message) message = text.trim() || res.statusText || `HTTP ${res.status}`;
  return new ApiError(message, res.status);
}

export interface RequestOptions {
  body?: unknown;
  signal?: AbortSignal;
}

export async function api<T = unknown>(method: string, path: string, opts: RequestOptions = {}): Promise<T> {
  const init: RequestInit = { method, credentials: 'same-origin', signal: opts.signal, headers: {} };
  if (opts.body !== undefined || method === 'POST') {
    init.body = JSON.stringify(opts.body ?? {});
    (init.headers as Record<string, string>)['Content-Type'] = 'application/json';
  }
  let res: Response;
  try {
    res = await fetch(path, init);
  } catch (e) {
    if ((e as Error)?.name === 'AbortError') throw e;
    const err = new NetworkError();
    listeners.forEach((l) => l(err, path));
    throw err;
  }
  if (!res.ok) {
    const err = await errorFrom(res);
    listeners.forEach((l) => l(err, path));
    throw err;
  }
  if (res.status === 204) return undefined as T;
  const text = await res.text();
  return (text ? JSON.parse(text) : undefined) as T;
}

export const get = <T>(path: string, signal?: AbortSignal) => api<T>('GET', path, { signal });
export const post = <T>(path: string, body?: unknown) => api<T>('POST', path, { body });
export const patch = <T>(path: string, body: unknown) => api<T>('PATCH', path, { body });
export const put = <T>(path: string, body: unknown) => api<T>('PUT', path, { body });
export const del = <T>(path: string) => api<T>('DELETE', path);

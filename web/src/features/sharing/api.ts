import { del, get, post, put } from '@/lib/api';

// LAN sharing and paired devices, as the client calls them.

export interface Device {
  id: number;
  name: string;
  created_at: number;
  last_seen_at: number | null;
}

export interface ShareInfo {
  enabled: boolean;
  port: number;
  error?: string;
  urls: string[];
  devices: Device[];
  active: boolean;
}

export interface PairCode {
  code: string;
  url: string;
  urls: string[];
  expires_at: number;
}

export const sharingApi = {
  info: () => get<ShareInfo>('/api/sharing'),
  set: (enabled: boolean) => put<ShareInfo>('/api/sharing', { enabled }),
  newCode: () => post<PairCode>('/api/sharing/pair'),
  removeDevice: (id: number) => del<void>(`/api/sharing/devices/${id}`),
};

// The code as people read it: two groups of four digits.
export function spacedCode(code: string): string {
  return code.length === 8 ? `${code.slice(0, 4)} ${code.slice(4)}` : code;
}

// Whole seconds until the code expires (never below 0).
export function secondsLeft(expiresAt: number, now: number): number {
  return Math.max(0, Math.ceil((expiresAt - now) / 1000));
}

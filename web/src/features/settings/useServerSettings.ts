import { toast } from '@/components/ui/toasts';
import { patch } from '@/lib/api';
import type { Settings } from '@/lib/types';
import { setSettings, useBoot } from '@/lib/serverCache';

// The library's settings from the app state, and a change that goes to the server (the
// answer is the whole normalised record; other tabs hear of it through the event stream).
export async function patchSettings(change: Partial<Settings>): Promise<boolean> {
  try {
    const next = await patch<Settings>('/api/settings', change);
    setSettings(next);
    return true;
  } catch (e) {
    toast(`Couldn't save the setting: ${(e as Error).message}`, { tone: 'error' });
    return false;
  }
}

export function useServerSettings(): Settings | undefined {
  return useBoot((b) => b.settings);
}

export function num(s: Settings | undefined, key: string, fallback: number): number {
  const v = s?.[key];
  return typeof v === 'number' && Number.isFinite(v) ? v : fallback;
}

export function bool(s: Settings | undefined, key: string, fallback: boolean): boolean {
  const v = s?.[key];
  return typeof v === 'boolean' ? v : fallback;
}

export function str(s: Settings | undefined, key: string, fallback: string): string {
  const v = s?.[key];
  return typeof v === 'string' ? v : fallback;
}

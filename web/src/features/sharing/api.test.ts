import { afterEach, describe, expect, it, vi } from 'vitest';
import { secondsLeft, sharingApi, spacedCode } from './api';

afterEach(() => vi.unstubAllGlobals());

describe('the sharing routes', () => {
  it.each<[string, () => Promise<unknown>, string, string, unknown, number]>([
    ['read', () => sharingApi.info(), 'GET', '/api/sharing', undefined, 200],
    ['turn on', () => sharingApi.set(true), 'PUT', '/api/sharing', { enabled: true }, 200],
    ['turn off', () => sharingApi.set(false), 'PUT', '/api/sharing', { enabled: false }, 200],
    ['new code', () => sharingApi.newCode(), 'POST', '/api/sharing/pair', {}, 200],
    ['remove a device', () => sharingApi.removeDevice(7), 'DELETE', '/api/sharing/devices/7', undefined, 204],
  ])('%s', async (_name, call, method, path, body, status) => {
    const sent: unknown[] = [];
    vi.stubGlobal('fetch', async (p: string, init: RequestInit) => {
      sent.push({ method: init.method, path: p, body: init.body ? JSON.parse(String(init.body)) : undefined });
      return new Response(status === 204 ? null : '{}', { status });
    });
    await call();
    expect(sent).toEqual([{ method, path, body }]);
  });

  it('shows the refusal outside the Mac app', async () => {
    const msg = 'network sharing is for the Mac app (this server is already on the network)';
    vi.stubGlobal('fetch', async () => new Response(JSON.stringify({ error: msg }), { status: 400 }));
    await expect(sharingApi.set(true)).rejects.toThrow(msg);
  });
});

describe('a pairing code on screen', () => {
  it.each([
    ['01234567', '0123 4567'],
    ['123', '123'],
  ])('%s reads %s', (code, want) => expect(spacedCode(code)).toBe(want));
  it.each([
    [10_000, 0, 10],
    [10_000, 9_001, 1],
    [10_000, 10_000, 0],
    [10_000, 99_000, 0],
  ])('expiring at %i, at %i: %i s left', (at, now, want) => expect(secondsLeft(at, now)).toBe(want));
});

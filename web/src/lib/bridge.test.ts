import { afterEach, describe, expect, it, vi } from 'vitest';
import { bridge, callNative, inApp, listenNative, readMessage, type NativeMessage } from './bridge';

const g = globalThis as unknown as { zvNative?: unknown; zvDispatch?: unknown };

afterEach(() => {
  delete g.zvNative;
  delete g.zvDispatch;
});

type Call = [string, (b: typeof bridge) => Promise<unknown>];
const calls: Call[] = [
  ['pageReady', (b) => b.pageReady(true)],
  ['theme', (b) => b.theme('dark')],
  ['badge', (b) => b.badge(3)],
  ['appIcon', (b) => b.appIcon(null)],
  ['windowState', (b) => b.windowState()],
  ['dragWindow', (b) => b.dragWindow()],
  ['titlebarDoubleClick', (b) => b.titlebarDoubleClick()],
  ['newTab', (b) => b.newTab('/home')],
  ['newWindow', (b) => b.newWindow('/home', true)],
  ['tabs', (b) => b.tabs()],
  ['selectTab', (b) => b.selectTab('t1')],
  ['closeTab', (b) => b.closeTab('t1')],
  ['closeOtherTabs', (b) => b.closeOtherTabs('t1')],
  ['duplicateTab', (b) => b.duplicateTab('t1')],
  ['tabToWindow', (b) => b.tabToWindow('t1')],
  ['muteTab', (b) => b.muteTab('t1')],
  ['moveTab', (b) => b.moveTab('t1', 2)],
  ['importFiles', (b) => b.importFiles()],
  ['saveFile', (b) => b.saveFile('zv Recovery Key.zvkey', 'ZVKEY1:x')],
  ['chooseLibrary', (b) => b.chooseLibrary()],
  ['useLibrary', (b) => b.useLibrary('/x')],
  ['libraryInfo', (b) => b.libraryInfo()],
  ['lockInfo', (b) => b.lockInfo()],
  ['authenticate', (b) => b.authenticate('unlock')],
  ['vaultUnlock', (b) => b.vaultUnlock({ all: true })],
  ['macIdle', (b) => b.macIdle()],
];

describe('outside the app', () => {
  it('is not the app', () => expect(inApp()).toBe(false));
  it.each(calls)('%s answers nothing', async (_name, run) => {
    await expect(run(bridge)).resolves.toBeUndefined();
  });
  it('ignores a zvNative that is not a function', async () => {
    g.zvNative = { call: 1 };
    expect(inApp()).toBe(false);
    await expect(bridge.macIdle()).resolves.toBeUndefined();
  });
});

describe('inside the app', () => {
  it.each(calls)('%s goes to zvNative under its name', async (name, run) => {
    const fn = vi.fn(async () => ({ ok: true }));
    g.zvNative = fn;
    expect(inApp()).toBe(true);
    await expect(run(bridge)).resolves.toEqual({ ok: true });
    expect(fn).toHaveBeenCalledTimes(1);
    expect((fn.mock.calls[0] as unknown[])[0]).toBe(name);
  });

  it.each<[string, Record<string, unknown>, (b: typeof bridge) => Promise<unknown>]>([
    ['badge', { value: 7 }, (b) => b.badge(7)],
    ['appIcon', { png: 'AAAA' }, (b) => b.appIcon('AAAA')],
    ['newTab', { path: '/watch/x', background: true }, (b) => b.newTab('/watch/x', true)],
    ['moveTab', { id: 'a', index: 0 }, (b) => b.moveTab('a', 0)],
    ['authenticate', { action: 'enable' }, (b) => b.authenticate('enable')],
    ['vaultUnlock', { ids: ['a', 'b'] }, (b) => b.vaultUnlock({ ids: ['a', 'b'] })],
    ['windowState', {}, (b) => b.windowState()],
  ])('%s sends %j', async (name, arg, run) => {
    const fn = vi.fn(async () => undefined);
    g.zvNative = fn;
    await run(bridge);
    expect(fn).toHaveBeenCalledWith(name, arg);
  });

  it.each<[string, () => unknown]>([
    ['a thrown error', () => {
      throw new Error('no such call');
    }],
    ['a rejected promise', () => Promise.reject(new Error('failed'))],
    ['null', () => Promise.resolve(null)],
  ])('counts %s as no answer', async (_what, impl) => {
    g.zvNative = impl;
    await expect(callNative('lockInfo')).resolves.toBeUndefined();
  });
});

describe('messages from the app', () => {
  it.each<[unknown, unknown, NativeMessage | null]>([
    ['navigate', '/watch/abc', { name: 'navigate', value: '/watch/abc' }],
    ['navigate', 'https://elsewhere.example/', null],
    ['settings', undefined, { name: 'settings' }],
    ['lock', undefined, { name: 'lock' }],
    ['imported', { count: 2, ok: false, status: 401 }, { name: 'imported', value: { count: 2, ok: false, status: 401 } }],
    ['player', 'k', { name: 'player', value: 'k' }],
    ['tabs', [{ id: '1' }], { name: 'tabs', value: [{ id: '1' }] }],
    ['tabs', 'nonsense', { name: 'tabs', value: [] }],
    ['pause', undefined, { name: 'pause' }],
    ['find', undefined, { name: 'find' }],
    [{ name: 'navigate', value: '/home' }, undefined, { name: 'navigate', value: '/home' }],
    ['unknown', 1, null],
    [42, undefined, null],
  ])('%j %j reads as %j', (name, value, want) => {
    expect(readMessage(name, value)).toEqual(want);
  });

  it('reach the listeners through the installed dispatch function', () => {
    const got: NativeMessage[] = [];
    const stop = listenNative((m) => got.push(m));
    (g.zvDispatch as (n: string, v?: unknown) => void)('navigate', '/home');
    (g.zvDispatch as (n: string, v?: unknown) => void)('bogus');
    stop();
    (g.zvDispatch as (n: string, v?: unknown) => void)('lock');
    expect(got).toEqual([{ name: 'navigate', value: '/home' }]);
  });
});

import { beforeEach, describe, expect, it } from 'vitest';

// A minimal local storage for the node test environment.
const store = new Map<string, string>();
Object.assign(globalThis, {
  localStorage: {
    getItem: (k: string) => store.get(k) ?? null,
    setItem: (k: string, v: string) => void store.set(k, v),
    removeItem: (k: string) => void store.delete(k),
  },
});

const { DEFAULT_PREFS, PREFS_KEY, sharedChanges, usePrefs } = await import('./prefs');

describe('stored preferences', () => {
  beforeEach(() => usePrefs.setState({ ...DEFAULT_PREFS }));

  it('are written as {"state", "version": 0} under zv:prefs', () => {
    usePrefs.getState().set({ accent: 'teal', gridSize: 'lg' });
    const stored = JSON.parse(store.get(PREFS_KEY)!);
    expect(stored.version).toBe(0);
    expect(stored.state).toEqual({ ...DEFAULT_PREFS, accent: 'teal', gridSize: 'lg' });
    expect(Object.keys(stored)).toEqual(['state', 'version']);
  });
});

describe('changes from another tab', () => {
  const text = (state: object) => JSON.stringify({ state, version: 0 });
  it.each<[string, string | null, object]>([
    ['nothing stored', null, {}],
    ['not JSON', '{oops', {}],
    ['same values', text(DEFAULT_PREFS), {}],
    ['a new accent', text({ ...DEFAULT_PREFS, accent: 'rose' }), { accent: 'rose' }],
    ['theme and hidden columns', text({ theme: 'light', tableHidden: ['size'] }), { theme: 'light', tableHidden: ['size'] }],
    ['volume, mute and rate stay with the tab', text({ volume: 0.2, muted: true, playbackRate: 2, accent: 'amber' }), { accent: 'amber' }],
    ['unknown keys are ignored', text({ bogus: 1 }), {}],
  ])('%s', (_n, stored, want) => {
    expect(sharedChanges(DEFAULT_PREFS, stored)).toEqual(want);
  });
});

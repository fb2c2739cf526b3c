import type { Location } from 'react-router-dom';
import { describe, expect, it } from 'vitest';
import { screenLocation, settingsLink } from './settingsLink';

const loc = (pathname: string, search = '', state: unknown = null): Location => ({ pathname, search, hash: '', state, key: 'k' });

describe('the screen under the settings dialog', () => {
  it.each<[string, Location, string]>([
    ['any other screen renders itself', loc('/watch/abc', '?t=3'), '/watch/abc?t=3'],
    ['settings opened from the library keep the library', loc('/settings/security', '', { background: { pathname: '/', search: '?q=cats', hash: '' } }), '/?q=cats'],
    ['settings opened from an address show the library', loc('/settings'), '/'],
    ['a background that is itself settings is ignored', loc('/settings', '', { background: { pathname: '/settings/about' } }), '/'],
    ['a malformed background is ignored', loc('/settings/about', '', { background: 42 }), '/'],
  ])('%s', (_name, l, want) => {
    const s = screenLocation(l);
    expect(s.pathname + s.search).toBe(want);
  });

  it.each<[string, Location, string | undefined, string, string]>([
    ['from the player', loc('/watch/abc'), undefined, '/settings', '/watch/abc'],
    ['to a tab', loc('/home'), 'security', '/settings/security', '/home'],
    ['from inside the dialog keeps the first background', loc('/settings/general', '', { background: { pathname: '/home', search: '', hash: '' } }), 'about', '/settings/about', '/home'],
  ])('opening %s', (_name, from, tab, path, bg) => {
    const [to, opts] = settingsLink(from, tab);
    expect(to).toBe(path);
    expect(opts.state.background.pathname).toBe(bg);
  });
});

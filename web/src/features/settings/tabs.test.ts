import { describe, expect, it } from 'vitest';
import { pickTab, visibleTabs } from './tabs';

describe('which settings tabs a client sees', () => {
  it.each<[string, { remote: boolean; canShare: boolean }, string[]]>([
    ['a browser on the machine', { remote: false, canShare: false }, ['general', 'library', 'player', 'processing', 'storage', 'security', 'organize', 'maintenance', 'about']],
    ['the desktop app', { remote: false, canShare: true }, ['general', 'library', 'player', 'processing', 'storage', 'security', 'sharing', 'organize', 'maintenance', 'about']],
    ['a paired device', { remote: true, canShare: true }, ['general', 'library', 'player', 'organize', 'about']],
    ['a paired device, no sharing', { remote: true, canShare: false }, ['general', 'library', 'player', 'organize', 'about']],
  ])('%s', (_who, opts, want) => {
    expect(visibleTabs(opts).map((t) => t.id)).toEqual(want);
  });

  it.each<[string | undefined, boolean, string]>([
    [undefined, false, 'general'],
    ['security', false, 'security'],
    ['security', true, 'general'],
    ['nonsense', false, 'general'],
    ['about', true, 'about'],
  ])('the address asks for %s (remote %s): shows %s', (tab, remote, want) => {
    expect(pickTab(tab, visibleTabs({ remote, canShare: false })).id).toBe(want);
  });
});

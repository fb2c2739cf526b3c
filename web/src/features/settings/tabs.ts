// The settings tabs in their three groups, and which of them a client sees.

export type TabId =
  | 'general'
  | 'library'
  | 'player'
  | 'processing'
  | 'storage'
  | 'security'
  | 'sharing'
  | 'organize'
  | 'maintenance'
  | 'about';

export interface TabDef {
  id: TabId;
  label: string;
  group: 'browser' | 'server' | 'library';
}

export const TABS: TabDef[] = [
  { id: 'general', label: 'General', group: 'browser' },
  { id: 'library', label: 'Library', group: 'browser' },
  { id: 'player', label: 'Player', group: 'browser' },
  { id: 'processing', label: 'Processing', group: 'server' },
  { id: 'storage', label: 'Storage & import', group: 'server' },
  { id: 'security', label: 'Security', group: 'server' },
  { id: 'sharing', label: 'Sharing', group: 'server' },
  { id: 'organize', label: 'Organize', group: 'library' },
  { id: 'maintenance', label: 'Maintenance', group: 'library' },
  { id: 'about', label: 'About', group: 'library' },
];

export const GROUPS: Array<[TabDef['group'], string]> = [
  ['browser', 'This browser'],
  ['server', 'Server'],
  ['library', 'Library'],
];

const REMOTE: ReadonlySet<TabId> = new Set(['general', 'library', 'player', 'organize', 'about']);

// A device that reaches the server over LAN sharing sees only the browser's own tabs plus
// organize and about; sharing is offered only where it is possible (in the desktop app).
export function visibleTabs(opts: { remote: boolean; canShare: boolean }): TabDef[] {
  return TABS.filter((t) => {
    if (opts.remote) return REMOTE.has(t.id);
    if (t.id === 'sharing') return opts.canShare;
    return true;
  });
}

// The tab to show for an address: a known, visible one, else the first.
export function pickTab(requested: string | undefined, visible: TabDef[]): TabDef {
  return visible.find((t) => t.id === requested) ?? visible[0];
}

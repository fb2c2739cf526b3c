// The keys of each screen, shown by "?" (the player lists its own).

export type KeyRows = Array<[string, string]>;

export const EVERYWHERE: KeyRows = [
  ['/', 'Search the library'],
  ['Esc', 'Clear the search or close the top layer'],
  ['Tab / Shift Tab', 'Next or previous control'],
  ['?', 'This list'],
];

const SCREENS: Array<[RegExp, string, KeyRows]> = [
  [
    /^\/$/,
    'Library',
    [
      ['← ↑ → ↓', 'Move through the grid'],
      ['Home / End', 'First or last video'],
      ['Enter', 'Open the video'],
      ['Space', 'Select or deselect'],
      ['Shift click', 'Select a range'],
      ['Esc', 'Clear the selection'],
    ],
  ],
  [/^\/home$/, 'Home', [['Enter', 'Open the video']]],
  [/^\/playlists\/[^/]+$/, 'Playlist', [['↑ / ↓ on a handle', 'Move the video up or down']]],
  [/^\/jobs$/, 'Job queue', [['← / →', 'Previous or next tab']]],
  [
    /^\/edit\/[^/]+$/,
    'Editor',
    [
      ['← / → on a trim handle', 'Move it by 0.1 s'],
      ['Shift ← / →', 'Move it by 1 s'],
      ['Home / End', 'Move it to the start or end'],
    ],
  ],
];

// The screen's own keys for a path, or null when it has none beyond those of every screen.
export function screenKeys(path: string): { screen: string; keys: KeyRows } | null {
  const hit = SCREENS.find(([re]) => re.test(path));
  return hit ? { screen: hit[1], keys: hit[2] } : null;
}

// "?" opens the list unless the person is typing or the screen answers it itself.
export function wantsKeyList(key: string, path: string, typing: boolean): boolean {
  return key === '?' && !typing && !path.startsWith('/watch/');
}

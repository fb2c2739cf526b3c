import type { Location } from 'react-router-dom';

// The settings dialog opens over the screen it was opened from: that screen's location
// travels in the history state as "background" and stays rendered under the dialog.

export const SETTINGS_PREFIX = '/settings';

export function isSettingsPath(pathname: string): boolean {
  return pathname === SETTINGS_PREFIX || pathname.startsWith(SETTINGS_PREFIX + '/');
}

export interface Background {
  pathname: string;
  search: string;
  hash: string;
}

export function backgroundOf(location: Location): Background {
  const bg = (location.state as { background?: Partial<Background> } | null)?.background;
  if (bg && typeof bg.pathname === 'string' && !isSettingsPath(bg.pathname)) {
    return { pathname: bg.pathname, search: bg.search ?? '', hash: bg.hash ?? '' };
  }
  return { pathname: '/', search: '', hash: '' };
}

// The location the screens under the dialog should render.
export function screenLocation(location: Location): Location {
  if (!isSettingsPath(location.pathname)) return location;
  return { ...backgroundOf(location), state: null, key: 'settings-background' };
}

// How to open the dialog from wherever the user is.
export function settingsLink(from: Location | Background, tab?: string): [string, { state: { background: Background } }] {
  const background: Background =
    'key' in from && isSettingsPath(from.pathname)
      ? backgroundOf(from as Location)
      : { pathname: from.pathname, search: from.search, hash: from.hash };
  return [tab ? `${SETTINGS_PREFIX}/${tab}` : SETTINGS_PREFIX, { state: { background } }];
}

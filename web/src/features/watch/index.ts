// The player's keys, listed in the settings too.
export { KEY_HELP } from './lib/keys';
export { preloadPlayback, preloadWatch } from './preload';
// Subtitle files added from elsewhere (uploads carrying them with their videos).
export { addSubtitles } from './api';

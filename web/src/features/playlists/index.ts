// Adding to playlists from elsewhere.
export { appendItems, createPlaylist } from './api/playlists';

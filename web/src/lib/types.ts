// The JSON shapes the server sends, as the client reads them.

export interface AssetVersions {
  file: number;
  thumb: number;
  preview: number;
  sprite: number;
}

export interface VideoLite {
  id: string;
  kind: string;
  parent_id: string | null;
  title: string;
  duration: number | null;
  width: number | null;
  height: number | null;
  size: number | null;
  status: string;
  error: string | null;
  attention: boolean;
  compatible: boolean | null;
  favorite: boolean;
  watch_later: boolean;
  category_id: number | null;
  tag_ids: number[];
  created_at: number;
  updated_at: number;
  deleted_at: number | null;
  play_count: number;
  last_watched_at: number | null;
  last_position: number | null;
  lqip: string | null;
  v: AssetVersions;
  encrypted: boolean;
  locked: boolean;
}

// A listing item found only through what is said in it: the cue line and where it starts.
export interface SubtitleMatch {
  text: string;
  at: number;
}

export interface VideoPage {
  items: Array<VideoLite & { subtitle_match?: SubtitleMatch }>;
  total: number;
  reasons?: Record<string, string>;
}

export interface Job {
  id: number;
  kind: string;
  video_id: string | null;
  status: string;
  progress?: number;
  error?: string | null;
  [key: string]: unknown;
}

export type Settings = Record<string, unknown> & { skip_duplicates?: boolean };

export interface Tag {
  id: number;
  name: string;
  count?: number;
}

export interface Category {
  id: number;
  name: string;
  [key: string]: unknown;
}

export interface SavedSearch {
  id: number;
  name: string;
  query: Record<string, unknown>;
  pinned?: boolean;
}

export interface PlaylistLite {
  id: string;
  name: string;
  pinned?: boolean;
  [key: string]: unknown;
}

export interface Counts {
  videos: number;
  clips: number;
  favorites: number;
  watch_later: number;
  trash: number;
  processing: number;
}

export interface Bootstrap {
  // The saved play queue as the server keeps it, read by parseQueue.
  queue: unknown;
  settings: Settings;
  tags: Tag[];
  categories: Category[];
  searches: SavedSearch[];
  playlists: PlaylistLite[];
  counts: Counts;
  version: string;
  x264: boolean;
  vault: { setup: boolean; password: boolean; encrypted: number; unlocked: number };
  jobs: { queued: number; running: number; paused: number; failed: number };
}

export interface AuthState {
  enabled: boolean;
  authed: boolean;
  mode?: string;
  remote?: boolean;
  paired?: boolean;
  mac_locked?: boolean;
}

// Every message of the event stream.
export type ServerEvent =
  | { type: 'hello' }
  | { type: 'video'; video: VideoLite }
  | { type: 'video_removed'; id: string }
  | { type: 'library'; library?: { vault: string } }
  | { type: 'taxonomy' }
  | { type: 'job'; job: Job }
  | { type: 'jobs_reordered'; ids: number[] }
  | { type: 'settings'; settings: Settings }
  | { type: 'sharing' };

// The detail record of one video, as the player and the editor read it.
export interface SpriteMeta {
  interval: number;
  cols: number;
  rows: number;
  tile_w: number;
  tile_h: number;
  count: number;
}

export interface Chapter {
  id: number;
  video_id: string;
  start: number;
  title: string;
  thumb_v: number;
}

// A subtitle track of a video, served as WebVTT under a URL that changes with its content.
export interface SubtitleTrack {
  id: number;
  language: string;
  label: string;
  source: 'sidecar' | 'upload' | 'embedded';
  default: boolean;
  forced: boolean;
  cues: number;
  charset: string;
  url: string;
}

export interface VideoFull extends VideoLite {
  description: string;
  original_name: string;
  container: string | null;
  video_codec: string | null;
  audio_codec: string | null;
  bitrate: number | null;
  fps: number | null;
  has_original: boolean;
  original_size: number | null;
  sprite: SpriteMeta | null;
  chapters: Chapter[];
  subtitles: SubtitleTrack[];
  heat: number[];
  intro_end: number | null;
  intro_suggested: number | null;
  poster_at: number | null;
  poster_custom: boolean;
  source_start: number | null;
  source_end: number | null;
  parent: { id: string; title: string } | null;
  clips: VideoLite[];
  jobs: Job[];
  watch_seconds: number;
}

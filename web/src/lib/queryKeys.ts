// Every query key of server data the screens share. A record (one video, one job) has one key
// of its own: lists hold ids, and whoever shows a record reads it under its key, so a pushed
// change redraws only that record.
export const queryKeys = {
  bootstrap: ['bootstrap'] as const,
  // A video's list record (VideoLite).
  video: (id: string) => ['video', id] as const,
  // A video's detail (VideoFull), for the player and the editor.
  videoDetail: (id: string) => ['video-detail', id] as const,
  job: (id: number) => ['job', id] as const,
  // The video lists: every list lives under ['videos'].
  videos: {
    all: ['videos'] as const,
    list: (qs: string) => ['videos', 'list', qs] as const,
    pages: (qs: string) => ['videos', 'pages', qs] as const,
    home: (section: string, qs: string) => ['videos', 'home', section, qs] as const,
  },
};

// The records and the bootstrap are written, not fetched under their keys: nothing refetches
// them and nothing collects them while the lists that name them may still be shown.
export const WRITTEN_KEYS = [['bootstrap'], ['video'], ['job']] as const;

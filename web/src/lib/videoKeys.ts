// Query keys of the video lists: every list lives under ['videos'].
export const videoKeys = {
  all: ['videos'] as const,
  list: (qs: string) => ['videos', 'list', qs] as const,
  pages: (qs: string) => ['videos', 'pages', qs] as const,
  home: (section: string, qs: string) => ['videos', 'home', section, qs] as const,
};

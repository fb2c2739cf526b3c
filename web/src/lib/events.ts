import type { Job, ServerEvent, Settings, VideoLite } from './types';

// Where the stream's messages go. The app wires these to the query cache.
export interface EventSinks {
  putVideo(v: VideoLite): void;
  removeVideo(id: string): void;
  putJob(j: Job): void;
  setSettings(s: Settings): void;
  refreshApp(withinMs: number): void;
  reloadLists(withinMs: number): void;
}

// Hands one message of the event stream to the sinks. Unknown or malformed messages are ignored.
export function handleEvent(msg: ServerEvent, sinks: EventSinks): void {
  switch (msg.type) {
    case 'video':
      if (msg.video?.id) sinks.putVideo(msg.video);
      break;
    case 'video_removed':
      sinks.removeVideo(msg.id);
      sinks.refreshApp(1500);
      break;
    case 'job':
      if (!msg.job) break;
      sinks.putJob(msg.job);
      if (msg.job.status !== 'running') sinks.refreshApp(1500);
      break;
    case 'taxonomy':
    case 'library':
      sinks.refreshApp(250);
      sinks.reloadLists(250);
      break;
    case 'settings':
      if (msg.settings) sinks.setSettings(msg.settings);
      break;
    default:
      break;
  }
}

export function parseEvent(data: string): ServerEvent | null {
  try {
    const v = JSON.parse(data) as ServerEvent;
    return v && typeof v.type === 'string' ? v : null;
  } catch {
    return null;
  }
}

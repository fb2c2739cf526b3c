// The play queue: its pure steps, its store, and the panel the player shows it in.
export { addIds, nextIndex, previousIndex, startQueue } from './queue';
export { QueuePanel } from './QueuePanel';
export { currentQueue, startQueueSync, useQueue } from './store';

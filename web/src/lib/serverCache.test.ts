import { afterEach, describe, expect, it } from 'vitest';
import { queryClient } from './queryClient';
import { queryKeys } from './queryKeys';
import { forgetVideo, getBoot, getJob, getVideo, onBoot, putVideos, setBoot, streamSinks } from './serverCache';
import type { Bootstrap, Job, VideoFull, VideoLite } from './types';

const lite = (id: string, over: Partial<VideoLite> = {}) =>
  ({ id, title: id, parent_id: null, status: 'ready', updated_at: 1, v: { file: 1, thumb: 1, sprite: 1 }, ...over }) as VideoLite;

afterEach(() => queryClient.clear());

describe('the event stream writing into the query cache', () => {
  it('puts a pushed record under its key, where the listing reads it', () => {
    queryClient.setQueryData(queryKeys.videos.list('q'), { ids: ['a'], total: 1 });
    streamSinks.putVideo(lite('a', { title: 'Renamed' }));
    expect(getVideo('a')?.title).toBe('Renamed');
    expect(queryClient.getQueryData(queryKeys.videos.list('q'))).toEqual({ ids: ['a'], total: 1 });
  });

  it('merges a pushed record into the cached detail and marks the detail for a refetch', () => {
    const detail = { ...lite('a'), description: 'kept', chapters: [] } as unknown as VideoFull;
    queryClient.setQueryData(queryKeys.videoDetail('a'), detail);
    streamSinks.putVideo(lite('a', { title: 'Renamed', updated_at: 2 }));
    const after = queryClient.getQueryData<VideoFull>(queryKeys.videoDetail('a'));
    expect(after?.title).toBe('Renamed');
    expect(after?.description).toBe('kept');
    expect(queryClient.getQueryState(queryKeys.videoDetail('a'))?.isInvalidated).toBe(true);
  });

  it("marks the detail of a clip's source for a refetch, for its list of clips", () => {
    queryClient.setQueryData(queryKeys.videoDetail('src'), { ...lite('src'), clips: [] } as unknown as VideoFull);
    streamSinks.putVideo(lite('clip', { parent_id: 'src' }));
    expect(queryClient.getQueryState(queryKeys.videoDetail('src'))?.isInvalidated).toBe(true);
  });

  it('creates no detail for a record nobody opened', () => {
    streamSinks.putVideo(lite('b'));
    expect(queryClient.getQueryData(queryKeys.videoDetail('b'))).toBeUndefined();
  });

  it('puts a pushed job under its key', () => {
    streamSinks.putJob({ id: 7, status: 'running' } as Job);
    expect(getJob(7)?.status).toBe('running');
  });

  it('writes pushed settings into the bootstrap and tells who follows it', () => {
    setBoot({ settings: { a: 1 }, version: 'x' } as unknown as Bootstrap);
    let told = 0;
    const off = onBoot(() => told++);
    streamSinks.setSettings({ a: 2 });
    off();
    expect(getBoot()?.settings).toEqual({ a: 2 });
    expect(getBoot()?.version).toBe('x');
    expect(told).toBe(1);
  });
});

describe('video records', () => {
  it('forgets a removed video', () => {
    putVideos([lite('a'), lite('b')]);
    forgetVideo('a');
    expect(getVideo('a')).toBeUndefined();
    expect(getVideo('b')?.id).toBe('b');
  });

  it('keeps records however long no screen shows them', () => {
    putVideos([lite('a')]);
    expect(queryClient.getQueryCache().find({ queryKey: queryKeys.video('a') })?.gcTime).toBe(Infinity);
  });
});

import { QueryClientProvider } from '@tanstack/react-query';
import { useEffect } from 'react';
import { BrowserRouter, Route, Routes } from 'react-router-dom';
import { AutoLockGuard, Locked, followLock, lockNow } from '@/features/lock';
import { MacLocked, Pair } from '@/features/pair';
import { startQueueSync } from '@/features/queue';
import { SettingsOverlay, useScreenLocation } from '@/features/settings';
import { TitleBar } from '@/features/tabs';
import { preloadPlayback } from '@/features/watch';
import { useApp } from '@/lib/appStore';
import { inApp } from '@/lib/bridge';
import { BridgeLink, setNativeLock } from '@/lib/bridgeLink';
import { closeStream, openStream } from '@/lib/eventStream';
import { followOpenIntent } from '@/lib/intent';
import { lazyScreen } from '@/lib/lazyScreen';
import { followOtherTabs } from '@/lib/prefs';
import { queryClient } from '@/lib/queryClient';
import { startCheck, watchApiFailures } from '@/lib/session';
import { followTheme } from '@/lib/theme';
import { Notices } from './Notices';
import { Shell } from './Shell';

const Library = lazyScreen(() => import('@/features/library/components/Library'));
const Home = lazyScreen(() => import('@/features/home/components/Home'));
const Watch = lazyScreen(() => import('@/features/watch/components/Watch'));
const Playlists = lazyScreen(() => import('@/features/playlists/components/Playlists'));
const PlaylistDetail = lazyScreen(() => import('@/features/playlists/components/PlaylistDetail'));
const Jobs = lazyScreen(() => import('@/features/jobs/components/Jobs'));
const Trash = lazyScreen(() => import('@/features/trash/components/Trash'));
const Import = lazyScreen(() => import('@/features/import/components/Import'));
const Editor = lazyScreen(() => import('@/features/editor/components/Editor'));
const NotFound = lazyScreen(() => import('./screens/NotFound'));

function Checking() {
  return (
    <div className="start" aria-busy="true">
      <div className="spinner" role="status" aria-label="Connecting to zv" />
    </div>
  );
}

function Ready() {
  const screen = useScreenLocation();
  useEffect(() => {
    openStream();
    return closeStream;
  }, []);
  return (
    <Shell>
      <Routes location={screen}>
        <Route path="/" element={<Library />} />
        <Route path="/home" element={<Home />} />
        <Route path="/watch/:id" element={<Watch />} />
        <Route path="/playlists" element={<Playlists />} />
        <Route path="/playlists/:id" element={<PlaylistDetail />} />
        <Route path="/jobs" element={<Jobs />} />
        <Route path="/trash" element={<Trash />} />
        <Route path="/import" element={<Import />} />
        <Route path="/edit/:id" element={<Editor />} />
        <Route path="*" element={<NotFound />} />
      </Routes>
      <SettingsOverlay />
      <AutoLockGuard />
    </Shell>
  );
}

export function App() {
  const phase = useApp((s) => s.phase);
  useEffect(() => {
    setNativeLock(() => void lockNow());
    const stops = [followTheme(), followOtherTabs(), watchApiFailures(), startQueueSync(), followLock(), followOpenIntent(preloadPlayback)];
    void startCheck();
    return () => stops.forEach((s) => s());
  }, []);
  return (
    <QueryClientProvider client={queryClient}>
      <BrowserRouter>
        {inApp() && <TitleBar />}
        {phase === 'ready' ? <Ready /> : phase === 'locked' ? <Locked /> : phase === 'pair' ? <Pair /> : phase === 'macLocked' ? <MacLocked /> : <Checking />}
        <BridgeLink />
        <Notices />
      </BrowserRouter>
    </QueryClientProvider>
  );
}

import { QueryClientProvider } from '@tanstack/react-query';
import { useEffect } from 'react';
import { BrowserRouter, Route, Routes } from 'react-router-dom';
import { AutoLockGuard } from '@/features/lock/AutoLockGuard';
import { followLock, lockNow } from '@/features/lock/lockApp';
import { Locked } from '@/features/lock/Locked';
import { MacLocked } from '@/features/pair/MacLocked';
import { Pair } from '@/features/pair/Pair';
import { SettingsOverlay, useScreenLocation } from '@/features/settings/SettingsRoute';
import { TitleBar } from '@/features/tabs/TitleBar';
import { useApp } from '@/lib/appStore';
import { inApp } from '@/lib/bridge';
import { BridgeLink, setNativeLock } from '@/lib/bridgeLink';
import { followOtherTabs } from '@/lib/prefs';
import { followTheme } from '@/lib/theme';
import { startQueueSync } from '@/features/queue/store';
import { lazyScreen } from './lazyScreen';
import { Notices } from './Notices';
import { queryClient } from './queryClient';
import { closeStream, openStream, startCheck, watchApiFailures } from './session';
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
    const stops = [followTheme(), followOtherTabs(), watchApiFailures(), startQueueSync(), followLock()];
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

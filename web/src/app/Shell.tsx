import { FolderInput, Home as HomeIcon, LibraryBig, ListChecks, ListVideo, Trash2 } from 'lucide-react';
import { Suspense, type ReactNode } from 'react';
import { Link, NavLink } from 'react-router-dom';
import { Toaster } from '@/components/ui/Toaster';
import { JobsIndicator } from '@/features/jobs';
import { SettingsButton } from '@/features/settings';
import { DropZone, UploadButton, UploadPanel } from '@/features/upload';
import { Appearance } from './Appearance';
import { SearchBox } from './SearchBox';

export function Shell({ children }: { children: ReactNode }) {
  return (
    <div className="shell">
      <a href="#main" className="skip-link">
        Skip to content
      </a>
      <header className="topbar">
        <Link to="/" className="brand" aria-label="zv">
          <svg className="brand-logo" viewBox="0 0 64 64" aria-hidden>
            <rect width="64" height="64" rx="14" />
            <path d="M17 19h24L23 45h24" fill="none" stroke="#0b0b0e" strokeWidth="7" strokeLinecap="round" strokeLinejoin="round" />
            <path d="M42 27l9 5-9 5z" fill="#0b0b0e" />
          </svg>
          <span className="brand-name hide-sm">zv</span>
        </Link>
        <nav className="nav" aria-label="Main">
          <NavLink to="/" end className="nav-link" aria-label="Library">
            <LibraryBig size={18} aria-hidden />
            <span className="hide-sm">Library</span>
          </NavLink>
          <NavLink to="/home" className="nav-link" aria-label="Home">
            <HomeIcon size={18} aria-hidden />
            <span className="hide-sm">Home</span>
          </NavLink>
          <NavLink to="/playlists" className="nav-link" aria-label="Playlists">
            <ListVideo size={18} aria-hidden />
            <span className="hide-sm">Playlists</span>
          </NavLink>
          <NavLink to="/jobs" className="nav-link" aria-label="Jobs">
            <ListChecks size={18} aria-hidden />
            <span className="hide-sm">Jobs</span>
          </NavLink>
          <NavLink to="/import" className="nav-link" aria-label="Import">
            <FolderInput size={18} aria-hidden />
            <span className="hide-sm">Import</span>
          </NavLink>
          <NavLink to="/trash" className="nav-link" aria-label="Trash">
            <Trash2 size={18} aria-hidden />
            <span className="hide-sm">Trash</span>
          </NavLink>
        </nav>
        <SearchBox />
        <JobsIndicator />
        <Appearance />
        <UploadButton />
        <SettingsButton />
      </header>
      <main id="main" className="main" tabIndex={-1}>
        <Suspense fallback={<div className="screen-loading" aria-busy="true" />}>{children}</Suspense>
      </main>
      <UploadPanel />
      <DropZone />
      <Toaster />
    </div>
  );
}

import { FolderInput, Home as HomeIcon, LibraryBig, ListChecks, ListVideo, MoreHorizontal, Search, Trash2, X } from 'lucide-react';
import { Suspense, useState, type ReactNode } from 'react';
import { Link, NavLink, useLocation } from 'react-router-dom';
import { Dialog } from '@/components/ui/Dialog';
import { Toaster } from '@/components/ui/Toaster';
import { JobsIndicator } from '@/features/jobs';
import { SettingsButton } from '@/features/settings';
import { DropZone, UploadButton, UploadPanel } from '@/features/upload';
import { PHONE_QUERY, useMediaQuery } from '@/lib/useMediaQuery';
import { Appearance } from './Appearance';
import { KeyList } from './KeyList';
import { SearchBox } from './SearchBox';

const PLACES = [
  { to: '/', label: 'Library', icon: LibraryBig, end: true },
  { to: '/home', label: 'Home', icon: HomeIcon },
  { to: '/playlists', label: 'Playlists', icon: ListVideo },
  { to: '/jobs', label: 'Jobs', icon: ListChecks },
  { to: '/import', label: 'Import', icon: FolderInput },
  { to: '/trash', label: 'Trash', icon: Trash2 },
] as const;

// The first three places sit in the phone's tab bar; the rest in its "More" sheet.
const PHONE_TABS = 3;

function Brand() {
  return (
    <Link to="/" className="brand" aria-label="zv">
      <svg className="brand-logo" viewBox="0 0 64 64" aria-hidden>
        <rect width="64" height="64" rx="14" />
        <path d="M17 19h24L23 45h24" fill="none" stroke="#0b0b0e" strokeWidth="7" strokeLinecap="round" strokeLinejoin="round" />
        <path d="M42 27l9 5-9 5z" fill="#0b0b0e" />
      </svg>
      <span className="brand-name hide-sm">zv</span>
    </Link>
  );
}

function DesktopBar() {
  return (
    <header className="topbar">
      <Brand />
      <nav className="nav" aria-label="Main">
        {PLACES.map(({ to, label, icon: Icon, ...rest }) => (
          <NavLink key={to} to={to} end={'end' in rest} className="nav-link" aria-label={label}>
            <Icon size={18} aria-hidden />
            <span className="hide-sm">{label}</span>
          </NavLink>
        ))}
      </nav>
      <SearchBox />
      <JobsIndicator />
      <Appearance />
      <UploadButton />
      <SettingsButton />
    </header>
  );
}

// Phones: a slim top bar with a search that opens across it, and the places in a tab bar at the
// bottom within reach of a thumb.
function PhoneBar() {
  const location = useLocation();
  const [searching, setSearching] = useState(() => new URLSearchParams(location.search).has('q'));
  return (
    <header className="topbar">
      {searching ? (
        <div className="topbar-search">
          <SearchBox focusOnOpen onDone={() => setSearching(false)} />
          <button type="button" className="icon-btn" aria-label="Close search" onClick={() => setSearching(false)}>
            <X size={20} aria-hidden />
          </button>
        </div>
      ) : (
        <>
          <Brand />
          <span className="topbar-spacer" />
          <button type="button" className="icon-btn" aria-label="Search" onClick={() => setSearching(true)}>
            <Search size={20} aria-hidden />
          </button>
          <JobsIndicator />
          <UploadButton />
          <SettingsButton />
        </>
      )}
    </header>
  );
}

function TabBar() {
  const [more, setMore] = useState(false);
  const location = useLocation();
  const inMore = PLACES.slice(PHONE_TABS).some((p) => location.pathname.startsWith(p.to));
  return (
    <>
      <nav className="tabbar" aria-label="Main">
        {PLACES.slice(0, PHONE_TABS).map(({ to, label, icon: Icon, ...rest }) => (
          <NavLink key={to} to={to} end={'end' in rest} className="tabbar-link">
            <Icon size={22} aria-hidden />
            <span>{label}</span>
          </NavLink>
        ))}
        <button type="button" className={`tabbar-link${inMore ? ' active' : ''}`} aria-haspopup="dialog" onClick={() => setMore(true)}>
          <MoreHorizontal size={22} aria-hidden />
          <span>More</span>
        </button>
      </nav>
      <Dialog open={more} title="More" className="sheet" onClose={() => setMore(false)}>
        <ul className="sheet-list">
          {PLACES.slice(PHONE_TABS).map(({ to, label, icon: Icon }) => (
            <li key={to}>
              <NavLink to={to} className="sheet-link" onClick={() => setMore(false)}>
                <Icon size={20} aria-hidden /> {label}
              </NavLink>
            </li>
          ))}
        </ul>
        <div className="sheet-row">
          <Appearance />
        </div>
      </Dialog>
    </>
  );
}

export function Shell({ children }: { children: ReactNode }) {
  const phone = useMediaQuery(PHONE_QUERY);
  return (
    <div className={`shell${phone ? ' is-phone' : ''}`}>
      <a href="#main" className="skip-link">
        Skip to content
      </a>
      {phone ? <PhoneBar /> : <DesktopBar />}
      <main id="main" className="main" tabIndex={-1}>
        <Suspense fallback={<div className="screen-loading" aria-busy="true" />}>{children}</Suspense>
      </main>
      {phone && <TabBar />}
      <UploadPanel />
      <DropZone />
      <KeyList />
      <Toaster />
    </div>
  );
}

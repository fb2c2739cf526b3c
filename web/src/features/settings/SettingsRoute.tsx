import { Settings as SettingsIcon } from 'lucide-react';
import { Suspense } from 'react';
import { Link, Route, Routes, useLocation } from 'react-router-dom';
import { lazyScreen } from '@/lib/lazyScreen';
import { isSettingsPath, screenLocation, settingsLink } from '@/lib/settingsLink';

const SettingsDialog = lazyScreen(() => import('./components/SettingsDialog'));

// The location the screens render: the one under the dialog while settings are open.
export function useScreenLocation() {
  return screenLocation(useLocation());
}

// The dialog itself, when the address asks for it.
export function SettingsOverlay() {
  const location = useLocation();
  if (!isSettingsPath(location.pathname)) return null;
  return (
    <Suspense fallback={null}>
      <Routes>
        <Route path="/settings/:tab?" element={<SettingsDialog />} />
      </Routes>
    </Suspense>
  );
}

// The top bar's way in.
export function SettingsButton() {
  const location = useLocation();
  const [to, opts] = settingsLink(location);
  return (
    <Link to={to} state={opts.state} className="icon-btn" aria-label="Settings" title="Settings">
      <SettingsIcon size={18} aria-hidden />
    </Link>
  );
}

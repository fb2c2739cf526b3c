import { X } from 'lucide-react';
import { useEffect, useRef, type ComponentType } from 'react';
import { Link, useLocation, useNavigate, useParams } from 'react-router-dom';
import { useApp } from '@/lib/appStore';
import { inApp } from '@/lib/bridge';
import { SharingTab } from '@/features/sharing';
import { backgroundOf } from '@/lib/settingsLink';
import { GROUPS, pickTab, visibleTabs, type TabId } from '../tabs';
import { GeneralTab, LibraryPrefsTab, PlayerTab } from '../tabs/browserTabs';
import { AboutTab, MaintenanceTab, OrganizeTab } from '../tabs/libraryTabs';
import { SecurityTab } from '../tabs/SecurityTab';
import { ProcessingTab, StorageTab } from '../tabs/serverTabs';
import '../settings.css';

const PANELS: Record<TabId, ComponentType> = {
  general: GeneralTab,
  library: LibraryPrefsTab,
  player: PlayerTab,
  processing: ProcessingTab,
  storage: StorageTab,
  security: SecurityTab,
  sharing: SharingTab,
  organize: OrganizeTab,
  maintenance: MaintenanceTab,
  about: AboutTab,
};

// The settings, over the screen they were opened from (/settings/:tab?).
export default function SettingsDialog() {
  const { tab } = useParams();
  const location = useLocation();
  const navigate = useNavigate();
  const remote = useApp((s) => !!s.auth?.remote);
  const ref = useRef<HTMLDialogElement>(null);
  const returnFocus = useRef<Element | null>(null);
  const visible = visibleTabs({ remote, canShare: inApp() });
  const current = pickTab(tab, visible);
  const Panel = PANELS[current.id];
  const state = location.state;

  useEffect(() => {
    returnFocus.current = document.activeElement;
    const d = ref.current;
    if (d && !d.open) d.showModal();
    const prevTitle = document.title;
    return () => {
      document.title = prevTitle;
      if (returnFocus.current instanceof HTMLElement) returnFocus.current.focus();
    };
  }, []);

  useEffect(() => {
    document.title = `${current.label} · Settings · zv`;
  }, [current.label]);

  // Back to the screen underneath: one step back when the dialog was opened from it, else
  // (opened from an address) straight to it.
  const close = () => {
    const bg = backgroundOf(location);
    if ((state as { background?: unknown } | null)?.background && window.history.length > 1) navigate(-1);
    else navigate(bg.pathname + bg.search + bg.hash, { replace: true });
  };

  return (
    <dialog
      ref={ref}
      className="settings"
      aria-labelledby="settings-title"
      onCancel={(e) => {
        e.preventDefault();
        close();
      }}
    >
      <div className="settings-side">
        <div className="settings-head">
          <h2 id="settings-title" className="settings-title">
            Settings
          </h2>
        </div>
        <nav aria-label="Settings sections" className="settings-nav">
          {GROUPS.map(([group, label]) => {
            const tabs = visible.filter((t) => t.group === group);
            if (!tabs.length) return null;
            return (
              <div key={group} className="settings-group" role="group" aria-label={label}>
                <div className="settings-group-label" aria-hidden>
                  {label}
                </div>
                {tabs.map((t) => (
                  <Link
                    key={t.id}
                    to={`/settings/${t.id}`}
                    replace
                    state={state}
                    className="settings-tab"
                    aria-current={t.id === current.id ? 'page' : undefined}
                  >
                    {t.label}
                  </Link>
                ))}
              </div>
            );
          })}
        </nav>
      </div>
      <section className="settings-panel" aria-labelledby="settings-panel-title">
        <header className="settings-panel-head">
          <h2 id="settings-panel-title" className="settings-panel-title">
            {current.label}
          </h2>
          <button type="button" className="icon-btn" aria-label="Close settings" onClick={close}>
            <X size={18} aria-hidden />
          </button>
        </header>
        {/* eslint-disable-next-line jsx-a11y/no-noninteractive-tabindex -- a scrolling region takes focus so keys can scroll it */}
        <div className="settings-body" tabIndex={0}>
          <Panel key={current.id} />
        </div>
      </section>
    </dialog>
  );
}

import { AppWindow, ArrowLeft, ArrowRight, Copy, Plus, Volume2, VolumeX, X } from 'lucide-react';
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent, type MouseEvent, type PointerEvent } from 'react';
import { useApp } from '@/lib/appStore';
import { bridge, type TabInfo } from '@/lib/bridge';
import { useNativeTabs } from '@/lib/bridgeLink';
import { dropIndex, moveTab, readTabs, tabLabel } from './tabStrip';
import './titlebar.css';

// The title bar of the desktop app's window, drawn by the page: the app's tabs (choose, close,
// drag to reorder, and a menu for the rest), a button for a new tab, and empty room that moves
// the window like a native title bar. Shown only inside the app.

// A pointer that moves this far is dragging its tab, not clicking it.
const DRAG_START_PX = 4;

interface Menu {
  tab: TabInfo;
  index: number;
  x: number;
  y: number;
}

interface Drag {
  id: string;
  pointer: number;
  startX: number;
  from: number;
  middles: number[];
  to: number;
  moving: boolean;
}

function TabMenu({ menu, count, onClose }: { menu: Menu; count: number; onClose: () => void }) {
  const ref = useRef<HTMLDivElement>(null);
  const { tab, index } = menu;

  useLayoutEffect(() => {
    // Kept inside the window.
    const el = ref.current;
    if (el) {
      const b = el.getBoundingClientRect();
      if (b.right > window.innerWidth) el.style.left = `${Math.max(0, window.innerWidth - b.width)}px`;
      if (b.bottom > window.innerHeight) el.style.top = `${Math.max(0, window.innerHeight - b.height)}px`;
    }
    ref.current?.querySelector<HTMLButtonElement>('[role="menuitem"]:not(:disabled)')?.focus();
  }, []);
  useEffect(() => {
    const onDown = (e: globalThis.PointerEvent) => {
      if (!ref.current?.contains(e.target as Node)) onClose();
    };
    document.addEventListener('pointerdown', onDown);
    return () => document.removeEventListener('pointerdown', onDown);
  }, [onClose]);

  const onKey = (e: KeyboardEvent) => {
    if (e.key === 'Escape' || e.key === 'Tab') {
      e.preventDefault();
      onClose();
      return;
    }
    if (e.key !== 'ArrowDown' && e.key !== 'ArrowUp') return;
    e.preventDefault();
    const items = Array.from(ref.current?.querySelectorAll<HTMLButtonElement>('[role="menuitem"]:not(:disabled)') ?? []);
    const at = items.indexOf(document.activeElement as HTMLButtonElement);
    const next = e.key === 'ArrowDown' ? (at + 1) % items.length : (at - 1 + items.length) % items.length;
    items[next]?.focus();
  };

  const act = (fn: () => unknown) => () => {
    onClose();
    void fn();
  };
  const label = tabLabel(tab);

  return (
    // eslint-disable-next-line jsx-a11y/interactive-supports-focus -- focus goes to the menu items, as in any menu
    <div
      ref={ref}
      className="popover wtab-menu"
      role="menu"
      aria-label={`Tab ${label}`}
      style={{ left: menu.x, top: menu.y }}
      onKeyDown={onKey}
    >
      <button type="button" role="menuitem" className="menu-item" onClick={act(() => bridge.duplicateTab(tab.id))}>
        <Copy size={16} aria-hidden /> Duplicate
      </button>
      <button type="button" role="menuitem" className="menu-item" onClick={act(() => bridge.tabToWindow(tab.id))}>
        <AppWindow size={16} aria-hidden /> Move to a new window
      </button>
      <button type="button" role="menuitem" className="menu-item" onClick={act(() => bridge.muteTab(tab.id))}>
        {tab.muted ? <Volume2 size={16} aria-hidden /> : <VolumeX size={16} aria-hidden />} {tab.muted ? 'Unmute' : 'Mute'}
      </button>
      <div className="menu-sep" />
      <button type="button" role="menuitem" className="menu-item" disabled={index === 0} onClick={act(() => bridge.moveTab(tab.id, index - 1))}>
        <ArrowLeft size={16} aria-hidden /> Move left
      </button>
      <button type="button" role="menuitem" className="menu-item" disabled={index >= count - 1} onClick={act(() => bridge.moveTab(tab.id, index + 1))}>
        <ArrowRight size={16} aria-hidden /> Move right
      </button>
      <div className="menu-sep" />
      <button type="button" role="menuitem" className="menu-item" disabled={count < 2} onClick={act(() => bridge.closeOtherTabs(tab.id))}>
        Close other tabs
      </button>
      <button type="button" role="menuitem" className="menu-item" onClick={act(() => bridge.closeTab(tab.id))}>
        <X size={16} aria-hidden /> Close
      </button>
    </div>
  );
}

export function TitleBar() {
  // Tab titles may name videos: while the app is locked they stay hidden.
  const ready = useApp((s) => s.phase === 'ready');
  const sent = useNativeTabs((s) => s.tabs);
  const [fullScreen, setFullScreen] = useState(false);
  const [menu, setMenu] = useState<Menu | null>(null);
  // Where the focus goes back to when the menu closes.
  const menuFrom = useRef<HTMLElement | null>(null);
  const [drag, setDrag] = useState<Drag | null>(null);
  const dragRef = useRef<Drag | null>(null);
  const list = useRef<HTMLOListElement>(null);
  // Set when a pointer drag ended on a tab, so the click that follows does not choose it.
  const dragged = useRef(false);

  useEffect(() => {
    document.documentElement.classList.add('in-app');
    // The window's own buttons need room at the left, except in full screen.
    const check = () => void bridge.windowState().then((w) => setFullScreen(!!w?.fullScreen));
    check();
    window.addEventListener('resize', check);
    return () => {
      window.removeEventListener('resize', check);
      document.documentElement.classList.remove('in-app');
    };
  }, []);

  const tabs = readTabs(sent);
  const shown = drag?.moving ? moveTab(tabs, drag.id, drag.to) : tabs;

  // Empty room of the bar moves the window, and a double click there does what the system does.
  const isEmpty = (e: MouseEvent) => (e.target as HTMLElement).closest('button, [role="menu"]') === null;
  const onBarDown = (e: MouseEvent) => {
    if (e.button === 0 && e.detail < 2 && isEmpty(e)) void bridge.dragWindow();
  };
  const onBarDouble = (e: MouseEvent) => {
    if (isEmpty(e)) void bridge.titlebarDoubleClick();
  };

  const onTabDown = (e: PointerEvent<HTMLButtonElement>, id: string) => {
    if (e.button !== 0) return;
    const rows = Array.from(list.current?.querySelectorAll<HTMLElement>('[data-tab-id]') ?? []);
    const middles = rows
      .filter((r) => r.dataset.tabId !== id)
      .map((r) => {
        const b = r.getBoundingClientRect();
        return b.left + b.width / 2;
      });
    const from = tabs.findIndex((t) => t.id === id);
    dragRef.current = { id, pointer: e.pointerId, startX: e.clientX, from, middles, to: from, moving: false };
  };
  const onTabMove = (e: PointerEvent<HTMLButtonElement>) => {
    const d = dragRef.current;
    if (!d || d.pointer !== e.pointerId) return;
    if (!d.moving && Math.abs(e.clientX - d.startX) < DRAG_START_PX) return;
    if (!d.moving) e.currentTarget.setPointerCapture(e.pointerId);
    const to = dropIndex(d.middles, e.clientX);
    if (!d.moving || to !== d.to) {
      dragRef.current = { ...d, moving: true, to };
      setDrag(dragRef.current);
    }
  };
  const onTabUp = (e: PointerEvent<HTMLButtonElement>) => {
    const d = dragRef.current;
    dragRef.current = null;
    setDrag(null);
    if (!d || d.pointer !== e.pointerId || !d.moving) return;
    dragged.current = true;
    const to = dropIndex(d.middles, e.clientX);
    if (to !== d.from) {
      // Shown at once; the app's next tab list confirms it.
      useNativeTabs.setState({ tabs: moveTab(tabs, d.id, to) });
      void bridge.moveTab(d.id, to);
    }
  };
  const onTabCancel = () => {
    dragRef.current = null;
    setDrag(null);
  };

  const openMenu = (tab: TabInfo, index: number, x: number, y: number, from: HTMLElement | null) => {
    menuFrom.current = from;
    setMenu({ tab, index, x, y });
  };
  const closeMenu = useCallback(() => {
    setMenu(null);
    if (menuFrom.current?.isConnected) menuFrom.current.focus();
    menuFrom.current = null;
  }, []);
  const onTabKey = (e: KeyboardEvent<HTMLButtonElement>, tab: TabInfo, index: number) => {
    if (e.key === 'ContextMenu' || (e.key === 'F10' && e.shiftKey)) {
      e.preventDefault();
      const b = e.currentTarget.getBoundingClientRect();
      openMenu(tab, index, b.left, b.bottom, e.currentTarget);
    }
  };

  return (
    // eslint-disable-next-line jsx-a11y/no-static-element-interactions -- moving and zooming the window by its title bar are pointer gestures; the system's window keys do the same
    <div className={`titlebar${fullScreen ? ' is-full-screen' : ''}`} onMouseDown={onBarDown} onDoubleClick={onBarDouble}>
      {ready && (
        <nav className="tabstrip" aria-label="Tabs">
          <ol ref={list} className="tabstrip-list">
            {shown.map((t, i) => {
              const label = tabLabel(t);
              return (
                <li
                  key={t.id}
                  data-tab-id={t.id}
                  className={`wtab${t.active ? ' is-active' : ''}${drag?.moving && drag.id === t.id ? ' is-dragging' : ''}`}
                  onContextMenu={(e) => {
                    e.preventDefault();
                    openMenu(t, i, e.clientX, e.clientY, e.currentTarget.querySelector<HTMLElement>('.wtab-main'));
                  }}
                >
                  <button
                    type="button"
                    className="wtab-main"
                    aria-current={t.active ? 'page' : undefined}
                    aria-haspopup="menu"
                    title={label}
                    onPointerDown={(e) => onTabDown(e, t.id)}
                    onPointerMove={onTabMove}
                    onPointerUp={onTabUp}
                    onPointerCancel={onTabCancel}
                    onKeyDown={(e) => onTabKey(e, t, i)}
                    onClick={() => {
                      if (dragged.current) {
                        dragged.current = false;
                        return;
                      }
                      if (!t.active) void bridge.selectTab(t.id);
                    }}
                  >
                    {t.muted && <VolumeX size={14} className="wtab-muted" aria-label="Muted" />}
                    <span className="wtab-title">{label}</span>
                  </button>
                  <button type="button" className="wtab-close" aria-label={`Close ${label}`} onClick={() => void bridge.closeTab(t.id)}>
                    <X size={14} aria-hidden />
                  </button>
                </li>
              );
            })}
          </ol>
          <button type="button" className="wtab-new" aria-label="New tab" onClick={() => void bridge.newTab('/', false)}>
            <Plus size={16} aria-hidden />
          </button>
        </nav>
      )}
      {menu && <TabMenu menu={menu} count={tabs.length} onClose={closeMenu} />}
    </div>
  );
}

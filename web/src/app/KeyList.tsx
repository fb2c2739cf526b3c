import { useEffect, useState } from 'react';
import { useLocation } from 'react-router-dom';
import { Dialog } from '@/components/ui/Dialog';
import { EVERYWHERE, screenKeys, wantsKeyList, type KeyRows } from './screenKeys';

function Rows({ label, rows }: { label: string; rows: KeyRows }) {
  return (
    <table className="key-list">
      <caption>{label}</caption>
      <tbody>
        {rows.map(([k, what]) => (
          <tr key={k + what}>
            <th scope="row">
              <kbd>{k}</kbd>
            </th>
            <td>{what}</td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}

// "?" on any screen but the player's lists the keys of that screen and of every screen.
export function KeyList() {
  const { pathname } = useLocation();
  const [open, setOpen] = useState(false);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.ctrlKey || e.metaKey || e.altKey || e.defaultPrevented) return;
      const t = e.target as HTMLElement;
      const typing = !!t.closest?.('input, textarea, select, [contenteditable="true"]');
      if (!wantsKeyList(e.key, window.location.pathname, typing)) return;
      e.preventDefault();
      setOpen(true);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);
  const own = screenKeys(pathname);
  const close = () => setOpen(false);
  return (
    <Dialog open={open} title="Keyboard shortcuts" onClose={close} footer={<button type="button" className="btn btn-primary" onClick={close}>Close</button>}>
      <div className="key-lists">
        {own && <Rows label={own.screen} rows={own.keys} />}
        <Rows label="Every screen" rows={EVERYWHERE} />
      </div>
    </Dialog>
  );
}

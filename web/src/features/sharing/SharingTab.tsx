import { useQuery, useQueryClient } from '@tanstack/react-query';
import { FormError } from '@/components/ui/FormError';
import { QrCode, Trash2, Wifi } from 'lucide-react';
import { useEffect, useState } from 'react';
import { subscribe } from '@/lib/eventStream';
import { toast } from '@/components/ui/toasts';
import { date } from '@/lib/format';
import { Section, Toggle } from '@/components/ui/controls';
import { secondsLeft, sharingApi, spacedCode, type PairCode } from './api';
import './sharing.css';

// LAN sharing: on or off, the addresses, a pairing code with its QR code, paired devices.

const sharingQuery = { queryKey: ['sharing'], queryFn: sharingApi.info };

function Countdown({ expiresAt, onExpired }: { expiresAt: number; onExpired: () => void }) {
  const [now, setNow] = useState(Date.now());
  useEffect(() => {
    const t = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(t);
  }, []);
  const left = secondsLeft(expiresAt, now);
  useEffect(() => {
    if (left === 0) onExpired();
  }, [left, onExpired]);
  const m = Math.floor(left / 60);
  const s = String(left % 60).padStart(2, '0');
  return <span className="tabular">Valid for {m}:{s}</span>;
}

function PairCodeCard({ code, onExpired }: { code: PairCode; onExpired: () => void }) {
  const [svg, setSvg] = useState('');
  useEffect(() => {
    let current = true;
    if (!code.url) return;
    import('./qrWriter')
      .then(({ qrSvg }) => qrSvg(code.url))
      .then((s) => current && setSvg(s), () => current && setSvg(''));
    return () => {
      current = false;
    };
  }, [code.url]);
  return (
    <div className="share-code">
      {svg && (
        <div
          className="share-qr"
          role="img"
          aria-label={`QR code of ${code.url}`}
          // The SVG is drawn here from the server's own link; it carries no markup of anyone else's.
          dangerouslySetInnerHTML={{ __html: svg }}
        />
      )}
      <div className="stack">
        <p className="share-digits tabular" aria-label={`Pairing code ${code.code.split('').join(' ')}`}>
          {spacedCode(code.code)}
        </p>
        <p className="set-help">
          On the other device open {code.url ? <a className="link" href={code.url}>{code.url}</a> : 'zv'} or scan the code with its camera, then enter the code if asked.
        </p>
        <p className="set-help">
          <Countdown expiresAt={code.expires_at} onExpired={onExpired} />
        </p>
      </div>
    </div>
  );
}

export function SharingTab() {
  const qc = useQueryClient();
  const { data, error, isPending } = useQuery(sharingQuery);
  const [code, setCode] = useState<PairCode | null>(null);
  const [busy, setBusy] = useState(false);

  useEffect(
    () =>
      subscribe((e) => {
        // A device paired or was removed.
        if (e.type === 'sharing') {
          void qc.invalidateQueries({ queryKey: sharingQuery.queryKey });
          setCode(null);
        }
      }),
    [qc],
  );

  if (isPending) return <div className="set-loading" aria-busy="true" />;
  if (error || !data) return <p className="set-help">Couldn't read the sharing state: {(error as Error | null)?.message}</p>;

  const toggle = async (on: boolean) => {
    setBusy(true);
    // Shown at once; the answer (or a reload after a refusal) puts the real state back.
    qc.setQueryData(sharingQuery.queryKey, { ...data, enabled: on });
    try {
      qc.setQueryData(sharingQuery.queryKey, await sharingApi.set(on));
      if (!on) setCode(null);
    } catch (e) {
      toast((e as Error).message, { tone: 'error' });
      void qc.invalidateQueries({ queryKey: sharingQuery.queryKey });
    } finally {
      setBusy(false);
    }
  };

  const newCode = async () => {
    try {
      setCode(await sharingApi.newCode());
    } catch (e) {
      toast((e as Error).message, { tone: 'error' });
    }
  };

  const remove = async (id: number, name: string) => {
    try {
      await sharingApi.removeDevice(id);
      toast(`Removed ${name}`, { tone: 'success' });
      void qc.invalidateQueries({ queryKey: sharingQuery.queryKey });
    } catch (e) {
      toast((e as Error).message, { tone: 'error' });
    }
  };

  return (
    <>
      <Section title="Network sharing" description="Watch your library from a phone, a tablet or a TV browser on the same network. Devices need pairing once; they can get in only while zv is unlocked on this Mac.">
        <Toggle label="Share on the local network" checked={data.enabled} onChange={(v) => void toggle(v)} disabled={busy} />
        {data.error && <FormError message={data.error} />}
        {data.enabled && data.urls.length > 0 && (
          <div className="set-row">
            <div className="set-row-text">
              <span className="set-label">Addresses</span>
              <ul className="share-urls">
                {data.urls.map((u) => (
                  <li key={u} className="tabular">
                    {u}
                  </li>
                ))}
              </ul>
            </div>
            {data.active && (
              <span className="chip chip-on">
                <Wifi size={14} aria-hidden /> In use
              </span>
            )}
          </div>
        )}
      </Section>
      {data.enabled && (
        <Section title="Pair a device">
          {code ? (
            <PairCodeCard code={code} onExpired={() => setCode(null)} />
          ) : (
            <div>
              <button type="button" className="btn btn-primary" onClick={() => void newCode()}>
                <QrCode size={16} aria-hidden /> Make a pairing code
              </button>
            </div>
          )}
        </Section>
      )}
      <Section title="Paired devices">
        {data.devices.length === 0 ? (
          <p className="set-help">No devices yet.</p>
        ) : (
          <ul className="share-devices">
            {data.devices.map((d) => (
              <li key={d.id} className="set-row">
                <div className="set-row-text">
                  <span className="set-label">{d.name}</span>
                  <span className="set-help">
                    Paired {date(d.created_at)}
                    {d.last_seen_at ? ` · last seen ${date(d.last_seen_at)}` : ''}
                  </span>
                </div>
                <button type="button" className="btn btn-ghost btn-sm" aria-label={`Remove ${d.name}`} onClick={() => void remove(d.id, d.name)}>
                  <Trash2 size={16} aria-hidden /> Remove
                </button>
              </li>
            ))}
          </ul>
        )}
      </Section>
    </>
  );
}

import { Camera, Link2, MonitorSmartphone } from 'lucide-react';
import { useEffect, useRef, useState, type ChangeEvent, type FormEvent } from 'react';
import { FormError } from '@/components/ui/FormError';
import { startCheck } from '@/lib/session';
import { post } from '@/lib/api';
import { codeFromAddress, defaultDeviceName, isCode, NAME_MAX, typedCode } from './code';

// Pairing this device with the Mac: the code from the link, typed, or read from a photo of the
// QR code that the Mac shows.
export function Pair() {
  const [code, setCode] = useState(() => codeFromAddress(window.location.search) ?? '');
  const [name, setName] = useState(() => defaultDeviceName(navigator.userAgent, navigator.maxTouchPoints));
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);
  const [reading, setReading] = useState(false);
  const autoTried = useRef(false);

  const pair = async (digits: string) => {
    if (!isCode(digits) || busy) return;
    setBusy(true);
    setError('');
    try {
      await post('/api/pair', { code: digits, name: name.trim().slice(0, NAME_MAX) });
      // The code has done its work: keep it out of the address and the history.
      const url = new URL(window.location.href);
      url.searchParams.delete('pair');
      window.history.replaceState(window.history.state, '', url.pathname + url.search + url.hash);
      void startCheck();
    } catch (e) {
      setError((e as Error).message);
      setBusy(false);
    }
  };

  useEffect(() => {
    document.title = 'Pair · zv';
    // A link with the code in it pairs at once.
    const fromLink = codeFromAddress(window.location.search);
    if (fromLink && !autoTried.current) {
      autoTried.current = true;
      void pair(fromLink);
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const submit = (e: FormEvent) => {
    e.preventDefault();
    void pair(typedCode(code));
  };

  const fromPhoto = async (e: ChangeEvent<HTMLInputElement>) => {
    const file = e.target.files?.[0];
    e.target.value = '';
    if (!file) return;
    setReading(true);
    setError('');
    try {
      const { codeFromPhoto } = await import('./reader');
      const found = await codeFromPhoto(file);
      if (!found) {
        setError('No pairing code found in that picture. Take the photo closer, or type the code.');
        return;
      }
      setCode(found);
      await pair(found);
    } catch {
      setError("That picture couldn't be read. Try another photo, or type the code.");
    } finally {
      setReading(false);
    }
  };

  const digits = typedCode(code);
  return (
    <main className="start">
      <section className="gate" aria-labelledby="pair-title">
        <div className="gate-icon">
          <MonitorSmartphone size={28} aria-hidden />
        </div>
        <h1 id="pair-title">Pair this device</h1>
        <p>On your Mac, open zv's Settings → Sharing and make a pairing code. Then type it here or take a photo of its QR code.</p>
        <form onSubmit={submit}>
          <label className="field">
            <span className="field-label">Pairing code</span>
            <input
              className="input gate-code"
              inputMode="numeric"
              autoComplete="one-time-code"
              placeholder="1234 5678"
              maxLength={12}
              value={code}
              onChange={(e) => setCode(e.target.value)}
              aria-invalid={!!error}
              aria-describedby={error ? 'pair-error' : undefined}
            />
          </label>
          <label className="field">
            <span className="field-label">This device's name</span>
            <input className="input" maxLength={NAME_MAX} value={name} onChange={(e) => setName(e.target.value)} />
          </label>
          <button type="submit" className="btn btn-primary" disabled={!isCode(digits) || busy}>
            <Link2 size={18} aria-hidden /> Pair
          </button>
        </form>
        <div className="gate-sep">or</div>
        <div className="gate-file">
          <span className="btn btn-ghost" aria-hidden>
            <Camera size={18} aria-hidden /> {reading ? 'Reading the photo…' : 'Use a photo of the QR code'}
          </span>
          <input type="file" accept="image/*" capture="environment" aria-label="Use a photo of the QR code" onChange={(e) => void fromPhoto(e)} disabled={reading || busy} />
        </div>
        {error && <FormError id="pair-error" className="gate-error" message={error} />}
      </section>
    </main>
  );
}

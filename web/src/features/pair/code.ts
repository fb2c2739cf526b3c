// The pairing code: eight digits, typed, in the address ("?pair=…") or read from a QR code.

const EIGHT = /^\d{8}$/;

// The digits of a typed code (spaces and dashes between the halves are fine).
export function typedCode(text: string): string {
  return text.replace(/\D/g, '');
}

export function isCode(text: string): boolean {
  return EIGHT.test(text);
}

// The code a QR code carries: a web address whose "pair" value is eight digits, or the eight
// digits alone; anything else is not ours.
export function codeFromQr(text: string): string | null {
  const t = text.trim();
  if (EIGHT.test(t)) return t;
  let url: URL;
  try {
    url = new URL(t);
  } catch {
    return null;
  }
  if (url.protocol !== 'http:' && url.protocol !== 'https:') return null;
  const pair = url.searchParams.get('pair');
  return pair && EIGHT.test(pair) ? pair : null;
}

// The code in this page's address, if any.
export function codeFromAddress(search: string): string | null {
  const pair = new URLSearchParams(search).get('pair');
  return pair && EIGHT.test(pair) ? pair : null;
}

export const NAME_MAX = 60;

// The name a device offers for itself, from what its browser says about it.
export function defaultDeviceName(userAgent: string, maxTouchPoints = 0): string {
  const ua = userAgent;
  let name = 'Browser';
  if (/iPhone|iPod/.test(ua)) name = 'iPhone';
  else if (/iPad/.test(ua)) name = 'iPad';
  else if (/Android/.test(ua)) name = /Mobile/.test(ua) ? 'Android phone' : 'Android tablet';
  // iPads ask for the desktop site and present themselves as a Mac with a touch screen.
  else if (/Macintosh|Mac OS X/.test(ua)) name = maxTouchPoints > 1 ? 'iPad' : 'Mac';
  else if (/Windows/.test(ua)) name = 'Windows PC';
  return name.slice(0, NAME_MAX);
}

// Where a photo is searched for a QR code, in this order: the whole picture at up to 1600
// pixels, the central 60% at up to 1400, the whole at 1000, the central 40% at 1000 and the
// whole at 2400 (a small code in a large photo).
export const QR_PASSES: ReadonlyArray<{ part: number; max: number }> = [
  { part: 1, max: 1600 },
  { part: 0.6, max: 1400 },
  { part: 1, max: 1000 },
  { part: 0.4, max: 1000 },
  { part: 1, max: 2400 },
];

export interface Crop {
  sx: number;
  sy: number;
  sw: number;
  sh: number;
  // Size drawn: the longer side at most `max`, never enlarged.
  dw: number;
  dh: number;
}

export function qrCrops(width: number, height: number): Crop[] {
  const out: Crop[] = [];
  const seen = new Set<string>();
  for (const { part, max } of QR_PASSES) {
    const sw = Math.max(1, Math.round(width * part));
    const sh = Math.max(1, Math.round(height * part));
    const sx = Math.round((width - sw) / 2);
    const sy = Math.round((height - sh) / 2);
    const scale = Math.min(1, max / Math.max(sw, sh));
    const dw = Math.max(1, Math.round(sw * scale));
    const dh = Math.max(1, Math.round(sh * scale));
    const key = `${sx},${sy},${sw},${sh},${dw},${dh}`;
    if (seen.has(key)) continue;
    seen.add(key);
    out.push({ sx, sy, sw, sh, dw, dh });
  }
  return out;
}

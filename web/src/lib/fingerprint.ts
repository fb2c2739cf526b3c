import { sha256 } from './sha256';

// The content fingerprint the server keeps for every imported file, so the browser can tell
// which files the library already holds before sending them: SHA-256 over the decimal size, a
// colon, the first 4 MiB and, for files over 8 MiB, the last 4 MiB; the first 32 hex digits.
export const CHUNK = 4 * 1024 * 1024;

export interface Blobish {
  size: number;
  slice(start?: number, end?: number): { arrayBuffer(): Promise<ArrayBuffer> };
}

export async function fingerprintInput(file: Blobish): Promise<Uint8Array> {
  const prefix = new TextEncoder().encode(`${file.size}:`);
  const parts: Uint8Array[] = [prefix, new Uint8Array(await file.slice(0, CHUNK).arrayBuffer())];
  if (file.size > 2 * CHUNK) {
    parts.push(new Uint8Array(await file.slice(file.size - CHUNK, file.size).arrayBuffer()));
  }
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}

export function hex(bytes: Uint8Array): string {
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
}

type Digest = (data: Uint8Array) => Promise<Uint8Array>;

const subtleDigest: Digest | null =
  typeof crypto !== 'undefined' && crypto.subtle
    ? async (data) => new Uint8Array(await crypto.subtle.digest('SHA-256', data as Uint8Array<ArrayBuffer>))
    : null;

export async function fingerprint(file: Blobish, digest: Digest | null = subtleDigest): Promise<string> {
  const input = await fingerprintInput(file);
  const sum = digest ? await digest(input) : sha256(input);
  return hex(sum).slice(0, 32);
}

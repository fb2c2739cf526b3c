import { describe, expect, it } from 'vitest';
import { CHUNK, fingerprint, hex, type Blobish } from './fingerprint';
import { sha256 } from './sha256';

// A file of n bytes whose byte i is (7i + 3) mod 256, optionally with one byte changed.
function pattern(n: number, change = -1): Blobish {
  const bytes = new Uint8Array(n);
  for (let i = 0; i < n; i++) bytes[i] = (i * 7 + 3) & 255;
  if (change >= 0) bytes[change] ^= 0xff;
  return new Blob([bytes]);
}

// Expected values come from the server's definition, computed independently of this code
// (Python's hashlib over the same bytes); the empty file's value is the server's own test vector.
const cases: Array<[string, number, string]> = [
  ['empty file', 0, 'ba768b331fd86cec803be04e56ab2b3d'],
  ['one byte', 1, 'aa21a29fe9ed849af42edb0a97d4c333'],
  ['1000 bytes', 1000, '8575a6de5e070728ba3f10aa43983be6'],
  ['exactly 4 MiB', CHUNK, 'c5d95c73225e27c0283fc8cffb96fb53'],
  ['exactly 8 MiB (first 4 MiB only)', 2 * CHUNK, '872113b3f66e85cf9390ca35c22c8e71'],
  ['8 MiB + 1 (first and last 4 MiB)', 2 * CHUNK + 1, '63ab484005d7e21449acf577a45984ee'],
  ['10 MiB + 5', 10 * 1024 * 1024 + 5, '9ca524eca2d5b344432778513d33365e'],
];

describe('fingerprint', () => {
  it.each(cases)('%s', async (_name, size, want) => {
    expect(await fingerprint(pattern(size))).toBe(want);
    expect(await fingerprint(pattern(size), null)).toBe(want); // the built-in SHA-256
  });

  it('ignores the middle of a large file', async () => {
    const size = 10 * 1024 * 1024;
    expect(await fingerprint(pattern(size, 5_000_000))).toBe(await fingerprint(pattern(size)));
  });
});

describe('sha256', () => {
  it.each([
    ['', 'e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855'],
    ['abc', 'ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad'],
    ['a'.repeat(64), 'ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb'],
    ['a'.repeat(55), '9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318'],
  ])('of %j', (text, want) => {
    expect(hex(sha256(new TextEncoder().encode(text)))).toBe(want);
  });
});

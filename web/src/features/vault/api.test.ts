import { afterEach, describe, expect, it, vi } from 'vitest';
import { keyFromRecoveryFile, vaultApi } from './api';

interface Sent {
  method: string;
  path: string;
  body: unknown;
}

// A fetch that answers from a table and remembers what was sent.
function mockFetch(answer: (s: Sent) => [number, unknown]) {
  const sent: Sent[] = [];
  vi.stubGlobal('fetch', async (path: string, init: RequestInit) => {
    const s = { method: init.method ?? 'GET', path, body: init.body ? JSON.parse(String(init.body)) : undefined };
    sent.push(s);
    const [status, body] = answer(s);
    return new Response(status === 204 ? null : JSON.stringify(body), { status, headers: { 'Content-Type': 'application/json' } });
  });
  return sent;
}

afterEach(() => vi.unstubAllGlobals());

describe('the vault routes', () => {
  it.each<[string, () => Promise<unknown>, string, string, unknown]>([
    ['info', () => vaultApi.info(), 'GET', '/api/vault', undefined],
    ['setup', () => vaultApi.setup('long enough'), 'POST', '/api/vault/setup', { password: 'long enough' }],
    ['unlock all by password', () => vaultApi.unlock({ password: 'pw' }, { all: true }), 'POST', '/api/vault/unlock', { password: 'pw', all: true }],
    ['unlock some by recovery key', () => vaultApi.unlock({ recovery: 'AAAA-BBBB' }, { ids: ['a', 'b'] }), 'POST', '/api/vault/unlock', { recovery: 'AAAA-BBBB', ids: ['a', 'b'] }],
    ['lock all', () => vaultApi.lock(), 'POST', '/api/vault/lock', {}],
    ['lock some', () => vaultApi.lock(['a']), 'POST', '/api/vault/lock', { ids: ['a'] }],
    ['change the password', () => vaultApi.changePassword({ password: 'old' }, 'new password'), 'POST', '/api/vault/password', { password: 'old', new_password: 'new password' }],
    ['new recovery key', () => vaultApi.newRecoveryKey({ recovery: 'K' }), 'POST', '/api/vault/recovery', { recovery: 'K' }],
    ['recovery file', () => vaultApi.recoveryFile('K', ''), 'POST', '/api/vault/recovery-file', { recovery_key: 'K', passphrase: '' }],
    ['open a recovery file', () => vaultApi.openRecoveryFile('ZVKEY1:x', 'p'), 'POST', '/api/vault/recovery-file/open', { content: 'ZVKEY1:x', passphrase: 'p' }],
    ['encrypt', () => vaultApi.encrypt(['a', 'b']), 'POST', '/api/vault/encrypt', { ids: ['a', 'b'] }],
    ['decrypt', () => vaultApi.decrypt(['a']), 'POST', '/api/vault/decrypt', { ids: ['a'] }],
  ])('%s', async (_name, call, method, path, body) => {
    const sent = mockFetch(() => [200, { ok: true }]);
    await call();
    expect(sent).toEqual([{ method, path, body }]);
  });

  it('passes the server refusal on as the error message', async () => {
    mockFetch(() => [409, { error: 'encryption is already set up' }]);
    await expect(vaultApi.setup('long enough')).rejects.toThrow('encryption is already set up');
  });
});

describe('a recovery file', () => {
  it('without a passphrase gives its key at once', async () => {
    const sent = mockFetch(() => [200, { recovery_key: 'KEY' }]);
    const ask = vi.fn(async () => 'never');
    await expect(keyFromRecoveryFile('ZVKEY1:x', ask)).resolves.toBe('KEY');
    expect(ask).not.toHaveBeenCalled();
    expect(sent.map((s) => s.body)).toEqual([{ content: 'ZVKEY1:x', passphrase: '' }]);
  });

  it('with a passphrase asks until it is right', async () => {
    const sent = mockFetch((s) => {
      const p = (s.body as { passphrase: string }).passphrase;
      if (p === '') return [200, { needs_passphrase: true }];
      if (p === 'correct horse') return [200, { recovery_key: 'KEY' }];
      return [403, { error: 'wrong passphrase' }];
    });
    const answers = ['nope nope', 'correct horse'];
    await expect(keyFromRecoveryFile('F', async () => answers.shift() ?? null)).resolves.toBe('KEY');
    expect(sent.map((s) => (s.body as { passphrase: string }).passphrase)).toEqual(['', 'nope nope', 'correct horse']);
  });

  it('stops when the person gives up', async () => {
    mockFetch(() => [200, { needs_passphrase: true }]);
    await expect(keyFromRecoveryFile('F', async () => null)).resolves.toBeNull();
  });

  it.each([
    ['another library', 400, 'this recovery file belongs to a different zv library'],
    ['not a recovery file', 400, "that isn't an zv recovery file"],
  ])('of %s is refused with the server message', async (_what, status, error) => {
    mockFetch(() => [status, { error }]);
    await expect(keyFromRecoveryFile('F', async () => 'x')).rejects.toThrow(error);
  });
});

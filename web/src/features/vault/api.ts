import { get, post } from '@/lib/api';
import type { Job } from '@/lib/types';

// The vault's routes, as the client calls them.

export interface VaultInfo {
  setup: boolean;
  password: boolean;
  encrypted: number;
  unlocked: number;
}

// One credential opens the vault: the vault password or the recovery key.
export type Credential = { password: string } | { recovery: string };

export const RECOVERY_FILE_NAME = 'zv Recovery Key.zvkey';
export const MIN_VAULT_PASSWORD = 8;
export const MIN_PASSPHRASE = 8;

export const vaultApi = {
  info: () => get<VaultInfo>('/api/vault'),
  setup: (password: string) => post<{ recovery_key: string }>('/api/vault/setup', { password }),
  unlock: (cred: Credential, target: { all: true } | { ids: string[] }) =>
    post<{ unlocked: number }>('/api/vault/unlock', { ...cred, ...target }),
  lock: (ids?: string[]) => post<{ ok: boolean }>('/api/vault/lock', ids ? { ids } : {}),
  changePassword: (cred: Credential, newPassword: string) =>
    post<{ ok: boolean }>('/api/vault/password', { ...cred, new_password: newPassword }),
  newRecoveryKey: (cred: Credential) => post<{ recovery_key: string }>('/api/vault/recovery', cred),
  recoveryFile: (recoveryKey: string, passphrase: string) =>
    post<{ name: string; content: string }>('/api/vault/recovery-file', { recovery_key: recoveryKey, passphrase }),
  openRecoveryFile: (content: string, passphrase: string) =>
    post<{ needs_passphrase?: boolean; recovery_key?: string }>('/api/vault/recovery-file/open', { content, passphrase }),
  encrypt: (ids: string[]) => post<{ jobs: Job[] }>('/api/vault/encrypt', { ids }),
  decrypt: (ids: string[]) => post<{ jobs: Job[] }>('/api/vault/decrypt', { ids }),
};

// Turns a recovery file into its recovery key: first without a passphrase, then, when the
// file asks for one, with the passphrase the person gives.
export async function keyFromRecoveryFile(
  content: string,
  askPassphrase: () => Promise<string | null>,
): Promise<string | null> {
  const first = await vaultApi.openRecoveryFile(content, '');
  if (first.recovery_key) return first.recovery_key;
  if (!first.needs_passphrase) throw new Error("that isn't an zv recovery file");
  for (;;) {
    const passphrase = await askPassphrase();
    if (passphrase === null) return null;
    try {
      const r = await vaultApi.openRecoveryFile(content, passphrase);
      if (r.recovery_key) return r.recovery_key;
    } catch (e) {
      // A wrong passphrase asks again; anything else is the answer.
      if ((e as Error).message !== 'wrong passphrase') throw e;
    }
  }
}

import { useQueryClient } from '@tanstack/react-query';
import { Lock, LockOpen, Shield, ShieldOff } from 'lucide-react';
import { useState } from 'react';
import { Popover } from '@/components/ui/Popover';
import { toast } from '@/components/ui/toasts';
import { useApp } from '@/lib/appStore';
import { plural } from '@/lib/format';
import { useBoot, useVideoRecords } from '@/lib/serverCache';
import { queryKeys } from '@/lib/queryKeys';
import { vaultApi } from './api';
import { UnlockDialog } from './UnlockDialog';

// Encryption actions for the selected videos: encrypt, decrypt, unlock, lock. Only on the
// machine itself (the vault is not reachable from paired devices).
export function VaultActions({ ids }: { ids: string[] }) {
  const qc = useQueryClient();
  const setup = !!useBoot((b) => b.vault.setup);
  const remote = useApp((s) => !!s.auth?.remote);
  const videos = useVideoRecords();
  const [unlocking, setUnlocking] = useState(false);
  if (remote) return null;
  const n = ids.length;
  const locked = ids.filter((id) => videos[id]?.locked);
  const encrypted = ids.filter((id) => videos[id]?.encrypted);
  // Each way only the videos it applies to (one the cache does not know goes along).
  const plain = ids.filter((id) => !videos[id]?.encrypted);
  const maybeEncrypted = ids.filter((id) => videos[id]?.encrypted !== false);

  const run = async (fn: () => Promise<unknown>, done: string) => {
    try {
      await fn();
      toast(done, { tone: 'success' });
      void qc.invalidateQueries({ queryKey: queryKeys.videos.all });
    } catch (e) {
      toast((e as Error).message, { tone: 'error' });
    }
  };

  return (
    <>
      <Popover label="Encryption" className="btn btn-ghost btn-sm" button={<><Shield size={16} aria-hidden /> <span className="hide-sm">Encryption</span></>}>
        {(close) => (
          <div className="menu" role="menu">
            <button type="button" role="menuitem" className="menu-item" disabled={plain.length === 0} onClick={() => { close(); void run(() => vaultApi.encrypt(plain), `Encrypting ${plural(plain.length, 'video')}`); }}>
              <Shield size={16} aria-hidden /> Encrypt
            </button>
            {setup && (
              <>
                <button type="button" role="menuitem" className="menu-item" disabled={maybeEncrypted.length === 0} onClick={() => { close(); void run(() => vaultApi.decrypt(maybeEncrypted), `Decrypting ${plural(maybeEncrypted.length, 'video')}`); }}>
                  <ShieldOff size={16} aria-hidden /> Decrypt
                </button>
                <button type="button" role="menuitem" className="menu-item" onClick={() => { close(); setUnlocking(true); }}>
                  <LockOpen size={16} aria-hidden /> Unlock…
                </button>
                <button type="button" role="menuitem" className="menu-item" disabled={encrypted.length === 0} onClick={() => { close(); void run(() => vaultApi.lock(ids), `Locked ${plural(encrypted.length || n, 'video')}`); }}>
                  <Lock size={16} aria-hidden /> Lock
                </button>
              </>
            )}
          </div>
        )}
      </Popover>
      <UnlockDialog
        open={unlocking}
        ids={locked.length ? locked : ids}
        onClose={() => setUnlocking(false)}
        onUnlocked={() => void qc.invalidateQueries({ queryKey: queryKeys.videos.all })}
      />
    </>
  );
}

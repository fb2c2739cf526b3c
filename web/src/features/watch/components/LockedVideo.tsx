import { useQueryClient } from '@tanstack/react-query';
import { LockOpen } from 'lucide-react';
import { useState } from 'react';
import { useApp } from '@/lib/appStore';
import { UnlockDialog } from '@/features/vault';
import { queryKeys } from '@/lib/queryKeys';


// The player's place for an encrypted video whose key is locked: it says so and, on the
// machine itself, offers to unlock it (paired devices cannot reach the vault).
export function LockedVideo({ id }: { id: string }) {
  const qc = useQueryClient();
  const remote = useApp((s) => !!s.auth?.remote);
  const [open, setOpen] = useState(false);
  return (
    <div className="locked-video">
      <p>This video is locked.</p>
      {!remote && (
        <>
          <button type="button" className="btn btn-primary" onClick={() => setOpen(true)}>
            <LockOpen size={16} aria-hidden /> Unlock…
          </button>
          <UnlockDialog
            open={open}
            ids={[id]}
            onClose={() => setOpen(false)}
            onUnlocked={() => void qc.invalidateQueries({ queryKey: queryKeys.videoDetail(id) })}
          />
        </>
      )}
    </div>
  );
}

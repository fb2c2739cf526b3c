import { useQueryClient } from '@tanstack/react-query';
import { Clock, FolderInput, Heart, HeartOff, RotateCcw, Sparkles, Tag, Trash2, Undo2, Wand2, X } from 'lucide-react';
import { useState } from 'react';
import { Dialog } from '@/components/ui/Dialog';
import { Popover } from '@/components/ui/Popover';
import { downloadUrl, startDownload } from '@/components/video/media';
import { PromptDialog } from '@/components/ui/PromptDialog';
import { toast } from '@/components/ui/toasts';
import { plural } from '@/lib/format';
import { VaultActions } from '@/features/vault';
import { useBoot } from '@/lib/serverCache';
import { queryKeys } from '@/lib/queryKeys';
import { bulk, type BulkAction } from '../api/videos';

export function BulkBar({ ids, trash, onDone, onSelectAll }: { ids: string[]; trash: boolean; onDone: () => void; onSelectAll: () => void }) {
  const qc = useQueryClient();
  const categories = useBoot((b) => b.categories) ?? [];
  const [tagMode, setTagMode] = useState<'add_tags' | 'remove_tags' | null>(null);
  const [confirmPurge, setConfirmPurge] = useState(false);
  const n = ids.length;

  const run = async (action: BulkAction, value: unknown, done: string, undo?: BulkAction) => {
    try {
      await bulk(ids, action, value);
      void qc.invalidateQueries({ queryKey: queryKeys.videos.all });
      const affected = [...ids];
      toast(done, undo ? { action: { label: 'Undo', run: () => void bulk(affected, undo).then(() => qc.invalidateQueries({ queryKey: queryKeys.videos.all })) } } : {});
      if (action === 'delete' || action === 'restore' || action === 'purge') onDone();
    } catch (e) {
      toast((e as Error).message, { tone: 'error' });
    }
  };

  return (
    <div className="bulk-bar" role="toolbar" aria-label="Selected videos">
      <span className="bulk-count tabular">{n} selected</span>
      {trash ? (
        <>
          <button type="button" className="btn btn-ghost btn-sm" aria-label="Restore" onClick={() => run('restore', null, `Restored ${plural(n, 'video')}`)}>
            <RotateCcw size={16} aria-hidden /> <span className="hide-sm">Restore</span>
          </button>
          <button type="button" className="btn btn-danger btn-sm" aria-label="Delete forever" onClick={() => setConfirmPurge(true)}>
            <Trash2 size={16} aria-hidden /> <span className="hide-sm">Delete forever</span>
          </button>
        </>
      ) : (
        <>
          <button type="button" className="btn btn-ghost btn-sm" aria-label="Favourite" onClick={() => run('favorite', null, `Added ${plural(n, 'video')} to favourites`, 'unfavorite')}>
            <Heart size={16} aria-hidden /> <span className="hide-sm">Favourite</span>
          </button>
          <button type="button" className="btn btn-ghost btn-sm" aria-label="Unfavourite" onClick={() => run('unfavorite', null, `Removed ${plural(n, 'video')} from favourites`, 'favorite')}>
            <HeartOff size={16} aria-hidden /> <span className="hide-sm">Unfavourite</span>
          </button>
          <button type="button" className="btn btn-ghost btn-sm" aria-label="Watch later" onClick={() => run('watch_later', null, `Added ${plural(n, 'video')} to watch later`, 'not_watch_later')}>
            <Clock size={16} aria-hidden /> <span className="hide-sm">Watch later</span>
          </button>
          <Popover label="More actions" className="btn btn-ghost btn-sm" button={<>More…</>}>
            {(close) => (
              <div className="menu" role="menu">
                <button type="button" role="menuitem" className="menu-item" onClick={() => { close(); void run('not_watch_later', null, `Removed ${plural(n, 'video')} from watch later`, 'watch_later'); }}>
                  <Clock size={16} aria-hidden /> Remove from watch later
                </button>
                <button type="button" role="menuitem" className="menu-item" onClick={() => { close(); setTagMode('add_tags'); }}>
                  <Tag size={16} aria-hidden /> Add tags…
                </button>
                <button type="button" role="menuitem" className="menu-item" onClick={() => { close(); setTagMode('remove_tags'); }}>
                  <Tag size={16} aria-hidden /> Remove tags…
                </button>
                <div className="menu-label">Category</div>
                <button type="button" role="menuitem" className="menu-item" onClick={() => { close(); void run('set_category', null, 'Category cleared'); }}>
                  <FolderInput size={16} aria-hidden /> No category
                </button>
                {categories.map((c) => (
                  <button key={c.id} type="button" role="menuitem" className="menu-item" onClick={() => { close(); void run('set_category', c.id, `Moved ${plural(n, 'video')} to ${c.name}`); }}>
                    <FolderInput size={16} aria-hidden /> {c.name}
                  </button>
                ))}
                <div className="menu-sep" />
                <button type="button" role="menuitem" className="menu-item" onClick={() => { close(); ids.forEach((id) => startDownload(downloadUrl(id))); }}>
                  Download
                </button>
                <button type="button" role="menuitem" className="menu-item" onClick={() => { close(); void run('clean_titles', null, 'Titles cleaned'); }}>
                  <Wand2 size={16} aria-hidden /> Clean titles
                </button>
                <button type="button" role="menuitem" className="menu-item" onClick={() => { close(); void run('reprocess', [], 'Regenerating thumbnails and previews'); }}>
                  <Sparkles size={16} aria-hidden /> Regenerate thumbnails and previews
                </button>
              </div>
            )}
          </Popover>
          <VaultActions ids={ids} />
          <button type="button" className="btn btn-ghost btn-sm" aria-label="Trash" onClick={() => run('delete', null, `Moved ${plural(n, 'video')} to the trash`, 'restore')}>
            <Trash2 size={16} aria-hidden /> <span className="hide-sm">Trash</span>
          </button>
        </>
      )}
      <button type="button" className="btn btn-ghost btn-sm bulk-all" onClick={onSelectAll}>
        Select all
      </button>
      <button type="button" className="icon-btn icon-btn-sm bulk-clear" aria-label="Clear selection" onClick={onDone}>
        <X size={16} aria-hidden />
      </button>
      <PromptDialog
        open={tagMode !== null}
        title={tagMode === 'remove_tags' ? 'Remove tags' : 'Add tags'}
        label="Tag names, separated by commas"
        confirm={tagMode === 'remove_tags' ? 'Remove' : 'Add'}
        onClose={() => setTagMode(null)}
        onSubmit={(text) => {
          const names = text.split(',').map((s) => s.trim()).filter(Boolean);
          const mode = tagMode!;
          setTagMode(null);
          void run(mode, names, mode === 'add_tags' ? `Tagged ${plural(n, 'video')}` : `Removed tags from ${plural(n, 'video')}`);
        }}
      />
      <Dialog
        open={confirmPurge}
        title="Delete forever?"
        onClose={() => setConfirmPurge(false)}
        footer={
          <>
            <button type="button" className="btn btn-ghost" onClick={() => setConfirmPurge(false)}>
            <Undo2 size={16} aria-hidden /> Keep
          </button>
            <button type="button" className="btn btn-danger" onClick={() => { setConfirmPurge(false); void run('purge', null, `Deleting ${plural(n, 'video')}`); }}>
              Delete forever
            </button>
          </>
        }
      >
        <p>{plural(n, 'video')} and all their files will be removed. This cannot be undone.</p>
      </Dialog>
    </div>
  );
}

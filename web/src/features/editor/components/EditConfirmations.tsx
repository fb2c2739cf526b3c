import { Dialog } from '@/components/ui/Dialog';
import { size } from '@/lib/format';
import { confirmLines, type EditPlan } from '../lib/confirm';

export type Ask = 'edit' | 'revert' | 'drop' | null;

interface EditConfirmationsProps {
  ask: Ask;
  plan: EditPlan | null;
  originalSize: number | null;
  onClose: () => void;
  onEdit: () => void;
  onRevert: () => void;
  onDrop: () => void;
}

// The questions asked before work that replaces or deletes a file.
export function EditConfirmations({ ask, plan, originalSize, onClose, onEdit, onRevert, onDrop }: EditConfirmationsProps) {
  return (
    <>
      <Dialog
        open={ask === 'edit'}
        title="Apply this edit?"
        onClose={onClose}
        footer={
          <>
            <button type="button" className="btn btn-ghost" onClick={onClose}>
              Keep editing
            </button>
            <button type="button" className="btn btn-primary" onClick={onEdit}>
              Apply edit
            </button>
          </>
        }
      >
        <ul className="confirm-lines">{plan && confirmLines(plan).map((l) => <li key={l}>{l}</li>)}</ul>
      </Dialog>
      <Dialog
        open={ask === 'revert'}
        title="Revert to the original?"
        onClose={onClose}
        footer={
          <>
            <button type="button" className="btn btn-ghost" onClick={onClose}>
              Keep the edit
            </button>
            <button type="button" className="btn btn-primary" onClick={onRevert}>
              Revert
            </button>
          </>
        }
      >
        <p>Every edit since the original is undone: the original becomes the video again and is processed anew.</p>
      </Dialog>
      <Dialog
        open={ask === 'drop'}
        title="Delete the original?"
        onClose={onClose}
        footer={
          <>
            <button type="button" className="btn btn-ghost" onClick={onClose}>
              Keep it
            </button>
            <button type="button" className="btn btn-danger" onClick={onDrop}>
              Delete original
            </button>
          </>
        }
      >
        <p>This frees {originalSize ? size(originalSize) : 'its space'}, and the edits can no longer be reverted. This cannot be undone.</p>
      </Dialog>
    </>
  );
}

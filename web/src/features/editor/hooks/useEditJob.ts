import { useEffect, useState } from 'react';
import { useJob } from '@/lib/serverCache';

export type Note = { text: string; tone: 'info' | 'error' };
type Mine = { id: number; kind: 'edit' | 'revert' } | null;

// The edit or revert this editor started, followed to its end and told in a note.
export function useEditJob(refetch: () => unknown) {
  const [mine, setMine] = useState<Mine>(null);
  const [note, setNote] = useState<Note | null>(null);
  const myJob = useJob(mine?.id ?? null);

  useEffect(() => {
    if (!mine || !myJob) return;
    if (myJob.status === 'done') {
      setNote({
        text: mine.kind === 'edit' ? 'Edit applied — regenerating thumbnails and previews' : 'Original restored — regenerating thumbnails and previews',
        tone: 'info',
      });
      setMine(null);
      void refetch();
    } else if (myJob.status === 'failed') {
      setNote({ text: `${mine.kind === 'edit' ? 'The edit' : 'The revert'} failed: ${myJob.error ?? 'unknown error'}`, tone: 'error' });
      setMine(null);
    } else if (myJob.status === 'canceled') {
      setNote({ text: `${mine.kind === 'edit' ? 'The edit' : 'The revert'} was canceled.`, tone: 'info' });
      setMine(null);
    }
  }, [mine, myJob, refetch]);

  const started = (id: number, kind: 'edit' | 'revert') => {
    setNote(null);
    setMine({ id, kind });
  };
  const failed = (e: unknown) => setNote({ text: (e as Error).message, tone: 'error' });

  return { running: !!mine, note, started, failed };
}

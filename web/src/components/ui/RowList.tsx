import type { ReactNode } from 'react';
import './rowList.css';

// A list of rows, each a title with a detail under it and a picture or number before it:
// playlists, the play queue, chapters, clips. The rows use the plist-* classes.
export function RowList({ ordered = false, label, children }: { ordered?: boolean; label: string; children: ReactNode }) {
  const List = ordered ? 'ol' : 'ul';
  return (
    <List className="plist" aria-label={label}>
      {children}
    </List>
  );
}

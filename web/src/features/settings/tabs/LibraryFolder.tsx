import { FolderOpen } from 'lucide-react';
import { useEffect, useState } from 'react';
import { Dialog } from '@/components/ui/Dialog';
import { bridge } from '@/lib/bridge';
import { Section } from '@/components/ui/controls';

// The desktop app's library folder: where it is, and switching to another one (the app picks
// the folder and restarts the server on it).
export function LibraryFolder() {
  const [path, setPath] = useState<string | null>(null);
  const [chosen, setChosen] = useState<{ path: string; existing: boolean } | null>(null);
  useEffect(() => {
    void bridge.libraryInfo().then((i) => setPath(i?.path ?? null));
  }, []);

  const choose = async () => {
    const r = await bridge.chooseLibrary();
    if (r?.ok && r.path) setChosen({ path: r.path, existing: !!r.existing });
  };

  return (
    <Section title="Library folder">
      <p className="set-help">
        {path ? (
          <>
            Videos and the catalogue live in <code className="set-path">{path}</code>.
          </>
        ) : (
          'The app keeps the videos and the catalogue in one folder.'
        )}
      </p>
      <div className="set-actions">
        <button type="button" className="btn btn-ghost" onClick={() => void choose()}>
          <FolderOpen size={16} aria-hidden /> Use another folder…
        </button>
      </div>
      <Dialog
        open={!!chosen}
        title={chosen?.existing ? 'Open this library?' : 'Start a new library here?'}
        onClose={() => setChosen(null)}
        footer={
          <>
            <button type="button" className="btn btn-ghost" onClick={() => setChosen(null)}>
              Cancel
            </button>
            <button
              type="button"
              className="btn btn-primary"
              onClick={() => {
                const p = chosen!.path;
                setChosen(null);
                void bridge.useLibrary(p);
              }}
            >
              {chosen?.existing ? 'Open' : 'Start'}
            </button>
          </>
        }
      >
        <p>
          {chosen?.existing ? 'zv switches to the library in ' : 'zv starts an empty library in '}
          <code className="set-path">{chosen?.path}</code>. The current library stays where it is.
        </p>
      </Dialog>
    </Section>
  );
}

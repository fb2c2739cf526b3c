import { useQuery } from '@tanstack/react-query';
import { ArrowUp, Check, FilePlus, FileVideo, Folder, FolderInput, HardDrive } from 'lucide-react';
import { useEffect, useId, useMemo, useState } from 'react';
import { Dialog } from '@/components/ui/Dialog';
import { Link } from 'react-router-dom';
import { useApp } from '@/lib/appStore';
import { bridge, inApp } from '@/lib/bridge';
import { plural, size } from '@/lib/format';
import { appTitle } from '@/lib/title';
import type { Job } from '@/lib/types';
import { useBoot } from '@/lib/serverCache';
import { browse, IMPORT_PATH_KEY, startImport } from '../api/fs';
import { baseName, completionBase, completions, crumbs, importLabel, join, moveQuestion, placeLabel } from '../lib/path';
import '../import.css';

function savedPath(): string {
  try {
    return localStorage.getItem(IMPORT_PATH_KEY) ?? '';
  } catch {
    return '';
  }
}

function Check1({ on, label, onToggle }: { on: boolean; label: string; onToggle: () => void }) {
  return (
    <button type="button" role="checkbox" aria-checked={on} aria-label={label} className="row-check" onClick={onToggle}>
      <Check size={14} aria-hidden />
    </button>
  );
}

export default function Import() {
  const [path, setPath] = useState(savedPath);
  const [selected, setSelected] = useState<string[]>([]);
  const settings = useBoot((b) => b.settings);
  const [recursive, setRecursive] = useState(true);
  const [mode, setMode] = useState<'copy' | 'move'>(settings?.import_mode === 'move' ? 'move' : 'copy');
  const [skip, setSkip] = useState(settings?.skip_duplicates !== false);
  const [started, setStarted] = useState<Job | null>(null);
  const [failure, setFailure] = useState('');
  const [busy, setBusy] = useState(false);
  const [asking, setAsking] = useState(false);
  const [typed, setTyped] = useState<string | null>(null);
  const listId = useId();

  // The server's disks are browsed only from the server's own machine, not over sharing.
  const remote = useApp((s) => s.auth?.remote === true);
  const q = useQuery({ queryKey: ['fs', path], queryFn: ({ signal }) => browse(path, signal), staleTime: 0, retry: false, enabled: !remote });
  const here = q.data?.path ?? path;
  // Completion for a typed path comes from the browser's answer for the folder it is in.
  const base = typed === null ? null : completionBase(typed);
  const near = useQuery({ queryKey: ['fs', base ?? ''], queryFn: ({ signal }) => browse(base!, signal), staleTime: 30_000, retry: false, enabled: !remote && !!base });
  const suggestions = typed !== null && base && near.data ? completions(typed, base, near.data.dirs).slice(0, 50) : [];

  useEffect(() => {
    document.title = appTitle('Import');
  }, []);
  useEffect(() => {
    if (!q.data) return;
    try {
      localStorage.setItem(IMPORT_PATH_KEY, q.data.path);
    } catch {
      // private mode: the browser simply starts at home next time
    }
  }, [q.data]);

  const go = (p: string) => {
    setTyped(null);
    setPath(p);
    setSelected([]);
    setFailure('');
  };
  const toggle = (p: string) => setSelected((cur) => (cur.includes(p) ? cur.filter((x) => x !== p) : [...cur, p]));
  const totalFiles = useMemo(() => q.data?.files.reduce((n, f) => n + f.size, 0) ?? 0, [q.data]);

  // A move takes the files away from where they are: the person confirms what and from where.
  const question = () => {
    const picked = selected.length > 0;
    const files = picked ? selected.filter((p) => q.data?.files.some((f) => join(here, f.name) === p)).length : (q.data?.files.length ?? 0);
    const folders = picked ? selected.length - files : recursive ? (q.data?.dirs.length ?? 0) : 0;
    return moveQuestion(files, folders, here);
  };
  const ask = () => (mode === 'move' ? setAsking(true) : void start());

  const start = async () => {
    setAsking(false);
    setBusy(true);
    setFailure('');
    try {
      const job = await startImport({ paths: selected.length ? selected : [here], recursive, mode, skip_duplicates: skip });
      setStarted(job);
      setSelected([]);
    } catch (e) {
      setFailure((e as Error).message);
    } finally {
      setBusy(false);
    }
  };

  if (remote) {
    return (
      <div className="empty">
        <FolderInput size={40} aria-hidden />
        <h1>Import works on the server’s own machine</h1>
        <p>Open zv on the computer that holds the videos to import from its disks, or upload files from this device.</p>
        <Link to="/" className="btn btn-ghost">
          Back to the library
        </Link>
      </div>
    );
  }

  return (
    <div className="tool-screen import">
      <header className="screen-head">
        <h1 className="screen-title">Import from this computer</h1>
        {inApp() && (
          // The app's own file picker, which imports what is chosen itself.
          <button type="button" className="btn btn-ghost" onClick={() => void bridge.importFiles()}>
            <FilePlus size={16} aria-hidden /> Choose files…
          </button>
        )}
      </header>
      <p className="import-intro">
        Pick folders or video files on the server’s disks. With nothing picked, the folder you are in is imported.
      </p>
      {q.data && q.data.roots.length > 0 && (
        <nav className="import-roots" aria-label="Places">
          {q.data.roots.map((r, i) => (
            <button key={r} type="button" className={`chip${here === r ? ' chip-on' : ''}`} onClick={() => go(r)}>
              <HardDrive size={14} aria-hidden /> {placeLabel(r, i)}
            </button>
          ))}
        </nav>
      )}
      <form
        className="import-path"
        onSubmit={(e) => {
          e.preventDefault();
          if (typed !== null && typed.trim()) go(typed.trim());
        }}
      >
        <input
          className="input"
          list={listId}
          aria-label="Folder path"
          spellCheck={false}
          autoComplete="off"
          value={typed ?? here}
          onChange={(e) => setTyped(e.target.value)}
        />
        <datalist id={listId}>
          {suggestions.map((p) => (
            <option key={p} value={p} />
          ))}
        </datalist>
        <button type="submit" className="btn btn-ghost" disabled={typed === null}>
          Go
        </button>
      </form>
      <nav className="crumbs" aria-label="Folder path">
        <ol>
          {crumbs(here).map((c, i, all) => (
            <li key={c.path}>
              {i === all.length - 1 ? (
                <span aria-current="page">{c.label}</span>
              ) : (
                <button type="button" className="link crumb" onClick={() => go(c.path)}>
                  {c.label}
                </button>
              )}
            </li>
          ))}
        </ol>
      </nav>
      <div className="import-layout">
        <section className="import-browser" aria-label="Folder contents">
          {q.error ? (
            <div className="empty">
              <h2>Couldn't open this folder</h2>
              <p>{(q.error as Error).message}</p>
              <button type="button" className="btn btn-ghost" onClick={() => go('')}>
                Go to the home folder
              </button>
            </div>
          ) : q.isPending ? (
            <ul className="fs-list" aria-busy="true">
              {[0, 1, 2, 3].map((i) => (
                <li key={i} className="fs-row fs-ghost" />
              ))}
            </ul>
          ) : (
            <ul className="fs-list">
              {q.data.parent !== null && (
                <li className="fs-row">
                  <span className="fs-check-space" aria-hidden />
                  <button type="button" className="fs-open" onClick={() => go(q.data.parent!)}>
                    <ArrowUp size={16} aria-hidden /> Up to “{baseName(q.data.parent)}”
                  </button>
                </li>
              )}
              {q.data.dirs.map((d) => {
                const full = join(here, d);
                return (
                  <li key={d} className={`fs-row${selected.includes(full) ? ' is-selected' : ''}`}>
                    <Check1 on={selected.includes(full)} label={`Select folder ${d}`} onToggle={() => toggle(full)} />
                    <button type="button" className="fs-open" onClick={() => go(full)} aria-label={`Open folder ${d}`}>
                      <Folder size={16} aria-hidden /> {d}
                    </button>
                  </li>
                );
              })}
              {q.data.files.map((f) => {
                const full = join(here, f.name);
                return (
                  <li key={f.name} className={`fs-row${selected.includes(full) ? ' is-selected' : ''}`}>
                    <Check1 on={selected.includes(full)} label={`Select ${f.name}`} onToggle={() => toggle(full)} />
                    <span className="fs-file">
                      <FileVideo size={16} aria-hidden /> <span className="fs-name">{f.name}</span>
                    </span>
                    <span className="fs-size tabular">{size(f.size)}</span>
                  </li>
                );
              })}
              {!q.data.dirs.length && !q.data.files.length && <li className="fs-none">No folders or videos here.</li>}
            </ul>
          )}
          {q.data && (
            <p className="import-note tabular">
              {plural(q.data.dirs.length, 'folder')} · {plural(q.data.files.length, 'video')}
              {q.data.files.length ? ` (${size(totalFiles)})` : ''}
            </p>
          )}
        </section>
        <section className="import-options" aria-label="Import options">
          <label className="toggle">
            <input type="checkbox" checked={recursive} onChange={(e) => setRecursive(e.target.checked)} />
            Include subfolders
          </label>
          <fieldset className="radio-group">
            <legend className="field-label">Files</legend>
            <label className="toggle">
              <input type="radio" name="import-mode" checked={mode === 'copy'} onChange={() => setMode('copy')} />
              Copy into the library (originals stay)
            </label>
            <label className="toggle">
              <input type="radio" name="import-mode" checked={mode === 'move'} onChange={() => setMode('move')} />
              Move into the library
            </label>
          </fieldset>
          <label className="toggle">
            <input type="checkbox" checked={skip} onChange={(e) => setSkip(e.target.checked)} />
            Skip videos already in the library
          </label>
          <button type="button" className="btn btn-primary" disabled={busy || !q.data} onClick={ask}>
            <FolderInput size={18} aria-hidden /> {importLabel(selected, here)}
          </button>
          {failure && (
            <p className="form-error" role="alert">
              {failure}
            </p>
          )}
          <Dialog
            open={asking}
            title="Move videos into the library?"
            onClose={() => setAsking(false)}
            footer={
              <>
                <button type="button" className="btn btn-ghost" onClick={() => setAsking(false)}>
                  Cancel
                </button>
                <button type="button" className="btn btn-primary" onClick={() => void start()}>
                  Move
                </button>
              </>
            }
          >
            <p>{asking ? question() : ''}</p>
            <p className="import-note">The files leave their folder on the disk. Choose “Copy” to leave them where they are.</p>
          </Dialog>
          {started && (
            <div className="import-started" role="status">
              <strong>Import started</strong>
              <span>The videos appear in the library as they are processed.</span>
              <Link to="/jobs" className="link">
                Follow it in the job queue
              </Link>
            </div>
          )}
        </section>
      </div>
    </div>
  );
}

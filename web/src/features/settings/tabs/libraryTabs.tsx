import { useQuery } from '@tanstack/react-query';
import { Check, Copy, Pencil, Plus, Trash2, X } from 'lucide-react';
import { useState, type FormEvent } from 'react';
import { Link } from 'react-router-dom';
import { appRefresh } from '@/lib/bootstrap';
import { toast } from '@/components/ui/toasts';
import { KEY_HELP } from '@/features/watch';
import { del, get, patch, post } from '@/lib/api';
import { useApp } from '@/lib/appStore';
import { date, duration, plural, size } from '@/lib/format';
import type { VideoLite } from '@/lib/types';
import { Section } from '@/components/ui/controls';
import { useBoot } from '@/lib/serverCache';
import { systemQuery } from './serverTabs';

// The tabs about the library: organize, maintenance and about.

interface Named {
  id: number;
  name: string;
  count?: number;
}

function NameList({ what, items, path, canAdd }: { what: string; items: Named[]; path: string; canAdd?: boolean }) {
  const [editing, setEditing] = useState<number | null>(null);
  const [name, setName] = useState('');
  const [adding, setAdding] = useState('');

  const act = async (fn: () => Promise<unknown>, done: string) => {
    try {
      await fn();
      toast(done, { tone: 'success' });
      await appRefresh.now();
    } catch (e) {
      toast((e as Error).message, { tone: 'error' });
    }
  };
  const rename = (e: FormEvent, item: Named) => {
    e.preventDefault();
    const n = name.trim();
    setEditing(null);
    if (n && n !== item.name) void act(() => patch(`${path}/${item.id}`, { name: n }), `Renamed to ${n}`);
  };
  const add = (e: FormEvent) => {
    e.preventDefault();
    const n = adding.trim();
    if (!n) return;
    setAdding('');
    void act(() => post(path, { name: n }), `Added ${n}`);
  };

  return (
    <div className="stack">
      {items.length === 0 && <p className="set-help">No {what} yet.</p>}
      {items.length > 0 && (
        <ul className="set-list">
          {items.map((it) => (
            <li key={it.id} className="set-list-item">
              {editing === it.id ? (
                <form className="set-inline" onSubmit={(e) => rename(e, it)}>
                  {/* eslint-disable-next-line jsx-a11y/no-autofocus -- the field this was opened for takes focus as it appears */}
                  <input className="input" aria-label={`New name for ${it.name}`} autoFocus value={name} onChange={(e) => setName(e.target.value)} />
                  <button type="submit" className="icon-btn icon-btn-sm" aria-label="Save the name">
                    <Check size={16} aria-hidden />
                  </button>
                  <button type="button" className="icon-btn icon-btn-sm" aria-label="Cancel" onClick={() => setEditing(null)}>
                    <X size={16} aria-hidden />
                  </button>
                </form>
              ) : (
                <>
                  <span className="set-list-name">{it.name}</span>
                  {typeof it.count === 'number' && <span className="set-help tabular">{plural(it.count, 'video')}</span>}
                  <button type="button" className="icon-btn icon-btn-sm" aria-label={`Rename ${it.name}`} onClick={() => { setName(it.name); setEditing(it.id); }}>
                    <Pencil size={16} aria-hidden />
                  </button>
                  <button type="button" className="icon-btn icon-btn-sm" aria-label={`Delete ${it.name}`} onClick={() => void act(() => del(`${path}/${it.id}`), `Deleted ${it.name}`)}>
                    <Trash2 size={16} aria-hidden />
                  </button>
                </>
              )}
            </li>
          ))}
        </ul>
      )}
      {canAdd && (
        <form className="set-inline" onSubmit={add}>
          <input className="input" aria-label={`New ${what.replace(/ies$/, 'y').replace(/s$/, '')}`} placeholder={`New ${what.replace(/ies$/, 'y').replace(/s$/, '')}`} value={adding} onChange={(e) => setAdding(e.target.value)} />
          <button type="submit" className="btn btn-ghost btn-sm" disabled={!adding.trim()}>
            <Plus size={16} aria-hidden /> Add
          </button>
        </form>
      )}
    </div>
  );
}

export function OrganizeTab() {
  const tags = useBoot((b) => b.tags) ?? [];
  const categories = useBoot((b) => b.categories) ?? [];
  const searches = useBoot((b) => b.searches) ?? [];
  return (
    <>
      <Section title="Tags">
        <NameList what="tags" items={tags} path="/api/tags" canAdd />
      </Section>
      <Section title="Categories">
        <NameList what="categories" items={categories as Named[]} path="/api/categories" canAdd />
      </Section>
      <Section title="Saved searches">
        <NameList what="saved searches" items={searches} path="/api/searches" />
      </Section>
    </>
  );
}

interface MaintenanceAnswer {
  ok: boolean;
  affected: number;
  job: { id: number } | null;
}

const TASKS: Array<{ action: string; label: string; help: string; done: (a: MaintenanceAnswer) => string }> = [
  { action: 'verify', label: 'Verify the library', help: 'Checks that every video has its files and that they are readable.', done: () => 'Verifying the library' },
  { action: 'regenerate', label: 'Regenerate thumbnails and previews', help: 'Builds the pictures, previews and scrubbing images of every ready video again.', done: (a) => `Regenerating ${plural(a.affected, 'video')}` },
  { action: 'purge-originals', label: 'Delete kept originals', help: 'Frees the space of the originals kept after converting or editing. Reverting an edit is no longer possible.', done: () => 'Deleting kept originals' },
  { action: 'cleanup-jobs', label: 'Clean up finished jobs', help: 'Removes finished, failed and canceled jobs from the history.', done: (a) => `Removed ${plural(a.affected, 'job')}` },
];

function Duplicates() {
  const [open, setOpen] = useState(false);
  const { data, error, isFetching, refetch } = useQuery({
    queryKey: ['duplicates'],
    queryFn: () => get<{ groups: VideoLite[][] }>('/api/videos/duplicates'),
    enabled: open,
  });
  return (
    <div className="set-row set-row-block">
      <div className="set-row-text">
        <span className="set-label">Find duplicates</span>
        <span className="set-help">Lists videos that are the same file.</span>
      </div>
      <div>
        <button type="button" className="btn btn-ghost btn-sm" onClick={() => (open ? void refetch() : setOpen(true))} disabled={isFetching}>
          <Copy size={16} aria-hidden /> {open ? 'Search again' : 'Find duplicates'}
        </button>
      </div>
      {error && <p className="form-error">{(error as Error).message}</p>}
      {data && data.groups.length === 0 && <p className="set-help" role="status">No duplicates.</p>}
      {data && data.groups.length > 0 && (
        <ol className="set-dups" aria-label="Duplicate groups">
          {data.groups.map((g, i) => (
            <li key={i}>
              <ul>
                {g.map((v) => (
                  <li key={v.id}>
                    <Link className="link" to={`/watch/${v.id}`}>
                      {v.locked ? 'Encrypted video' : v.title}
                    </Link>{' '}
                    <span className="set-help tabular">
                      {duration(v.duration)} · {size(v.size)} · added {date(v.created_at)}
                    </span>
                  </li>
                ))}
              </ul>
            </li>
          ))}
        </ol>
      )}
    </div>
  );
}

export function MaintenanceTab() {
  const [running, setRunning] = useState<string | null>(null);
  const run = async (t: (typeof TASKS)[number]) => {
    setRunning(t.action);
    try {
      const a = await post<MaintenanceAnswer>(`/api/maintenance/${t.action}`);
      toast(t.done(a), { tone: 'success' });
    } catch (e) {
      toast((e as Error).message, { tone: 'error' });
    } finally {
      setRunning(null);
    }
  };
  return (
    <Section title="Maintenance">
      {TASKS.map((t) => (
        <div key={t.action} className="set-row">
          <div className="set-row-text">
            <span className="set-label">{t.label}</span>
            <span className="set-help">{t.help}</span>
          </div>
          <button type="button" className="btn btn-ghost btn-sm" disabled={running !== null} onClick={() => void run(t)}>
            {t.label.split(' ')[0]}
          </button>
        </div>
      ))}
      <Duplicates />
    </Section>
  );
}

export const GLOBAL_KEYS: Array<[string, string]> = [
  ['/', 'Search'],
  ['Esc', 'Clear the search or close the top layer'],
  ['← ↑ → ↓', 'Move through the grid'],
  ['Enter', 'Open the video'],
  ['Space', 'Select or deselect'],
  ['?', 'The keys of the current screen'],
];


function Keys({ label, keys }: { label: string; keys: Array<[string, string]> }) {
  return (
    <table className="set-keys">
      <caption className="sr-only">{label}</caption>
      <tbody>
        {keys.map(([k, what]) => (
          <tr key={k + what}>
            <th scope="row">
              <kbd>{k}</kbd>
            </th>
            <td>{what}</td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}

export function AboutTab() {
  const version = useBoot((b) => b.version) ?? '';
  const remote = useApp((s) => !!s.auth?.remote);
  const { data } = useQuery({ ...systemQuery, enabled: !remote });
  return (
    <>
      <Section title="zv">
        <dl className="set-dl">
          <div>
            <dt>Version</dt>
            <dd className="tabular">
              {data?.version ?? version}
              {data?.compiler ? ` (${data.compiler})` : ''}
            </dd>
          </div>
          {data && (
            <>
              <div>
                <dt>System</dt>
                <dd>
                  {data.os} · {plural(data.cpus, 'processor')}
                </dd>
              </div>
              <div>
                <dt>Library</dt>
                <dd className="set-path">{data.data_dir}</dd>
              </div>
              <div>
                <dt>Running since</dt>
                <dd>{new Date(data.started_at).toLocaleString()}</dd>
              </div>
              {Object.entries(data.tools ?? {}).map(([k, v]) => (
                <div key={k}>
                  <dt>{k}</dt>
                  <dd>{v}</dd>
                </div>
              ))}
            </>
          )}
        </dl>
      </Section>
      <Section title="Keyboard shortcuts">
        <Keys label="Everywhere" keys={GLOBAL_KEYS} />
        <h4 className="set-subtitle">In the player</h4>
        <Keys label="In the player" keys={KEY_HELP} />
      </Section>
    </>
  );
}

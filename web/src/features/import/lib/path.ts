// Absolute POSIX paths of the server's disks, as the file browser shows them.

export interface Crumb {
  label: string;
  path: string;
}

// "/home/ann/Videos" → "/", "home", "ann", "Videos", each with the path up to it.
export function crumbs(path: string): Crumb[] {
  const parts = path.split('/').filter(Boolean);
  const out: Crumb[] = [{ label: '/', path: '/' }];
  let acc = '';
  for (const p of parts) {
    acc += `/${p}`;
    out.push({ label: p, path: acc });
  }
  return out;
}

export function join(dir: string, name: string): string {
  return dir.endsWith('/') ? `${dir}${name}` : `${dir}/${name}`;
}

export function baseName(path: string): string {
  const parts = path.split('/').filter(Boolean);
  return parts.length ? parts[parts.length - 1] : '/';
}

// What an import of these choices brings in, for the start button.
export function importLabel(selected: string[], current: string): string {
  if (!selected.length) return `Import “${baseName(current)}”`;
  if (selected.length === 1) return `Import “${baseName(selected[0])}”`;
  return `Import ${selected.length} items`;
}

// The name of a place: the server lists its home folder first (unless it has none), then
// folders inside it, then mounted volumes, then the root.
export function placeLabel(root: string, index: number): string {
  if (root === '/') return 'Computer';
  if (index === 0 && !/^\/(Volumes|mnt)\//.test(root)) return 'Home';
  return baseName(root);
}

// The folder a typed path completes in: everything up to its last "/".
export function completionBase(typed: string): string | null {
  const i = typed.lastIndexOf('/');
  if (i < 0) return null;
  return i === 0 ? '/' : typed.slice(0, i);
}

// Subfolders of base that begin with what was typed.
export function completions(typed: string, base: string, dirs: string[]): string[] {
  return dirs.map((d) => join(base, d)).filter((p) => p.startsWith(typed) && p !== typed);
}

// The question before a move: what leaves which folder.
export function moveQuestion(files: number, folders: number, from: string): string {
  const n = (k: number, one: string) => `${k} ${k === 1 ? one : `${one}s`}`;
  const parts = [files ? n(files, 'video') : '', folders ? `the videos of ${n(folders, 'folder')}` : ''].filter(Boolean);
  return `Move ${parts.length ? parts.join(' and ') : 'the videos'} from ${from}?`;
}

#!/usr/bin/env node
// Prints which layers of the web client import which: app, each feature, components, lib.
// Usage: node scripts/web-imports.mjs [--files]  (--files also lists every crossing import)
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { dirname, join, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const src = resolve(dirname(fileURLToPath(import.meta.url)), '../web/src');
const listFiles = process.argv.includes('--files');

function walk(dir) {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return walk(path);
    return /\.tsx?$/.test(name) ? [path] : [];
  });
}

function layer(file) {
  const parts = relative(src, file).split('/');
  if (parts[0] === 'features') return `features/${parts[1]}`;
  if (parts.length === 1) return parts[0].replace(/\.tsx?$/, '');
  return parts[0];
}

const edges = new Map();
const crossings = [];
for (const file of walk(src)) {
  const text = readFileSync(file, 'utf8');
  for (const m of text.matchAll(/(?:import|export)[^'";]*?from\s+['"]([^'"]+)['"]|import\(\s*['"]([^'"]+)['"]\s*\)/g)) {
    const importPath = m[1] ?? m[2];
    let target;
    if (importPath.startsWith('@/')) target = join(src, importPath.slice(2));
    else if (importPath.startsWith('.')) target = resolve(dirname(file), importPath);
    else continue;
    const from = layer(file);
    const to = layer(target);
    if (from === to) continue;
    // Another feature's own index is its public face; anything deeper reaches into its files.
    const deep = from.startsWith('features/') && to.startsWith('features/') && relative(src, target).split('/').length > 2;
    const key = `${from} -> ${to}${deep ? ' (into its files)' : ''}`;
    edges.set(key, (edges.get(key) ?? 0) + 1);
    crossings.push(`${relative(src, file)} -> ${relative(src, target)}`);
  }
}

const rank = (name) => (name === 'main' ? 0 : name === 'app' ? 1 : name.startsWith('features/') ? 2 : 3);
const sorted = [...edges].sort(([a], [b]) => {
  const [fa, ta] = a.split(' -> ');
  const [fb, tb] = b.split(' -> ');
  return rank(fa) - rank(fb) || fa.localeCompare(fb) || rank(ta) - rank(tb) || ta.localeCompare(tb);
});
for (const [key, n] of sorted) {
  const [from, to] = key.split(' -> ');
  const upward = rank(to) < rank(from) || to.endsWith('(into its files)') ? '  <- against the flow' : '';
  console.log(`${key}  ${n}${upward}`);
}
const count = (pred) => sorted.filter(([k]) => pred(...k.split(' -> '))).reduce((s, [, n]) => s + n, 0);
console.log(`\nfeature -> feature imports: ${count((f, t) => rank(f) === 2 && rank(t) === 2)}`);
console.log(`  of them into another feature's files: ${count((f, t) => rank(f) === 2 && t.endsWith('(into its files)'))}`);
console.log(`imports against the flow (features -> app, components/lib -> app or features): ${count((f, t) => rank(t) < rank(f))}`);
if (listFiles) console.log(`\n${crossings.sort().join('\n')}`);

import { spawn, type ChildProcess } from 'node:child_process';
import { readFileSync, mkdtempSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium, type Browser, type Page } from 'playwright-core';

// The real server on a free loopback port with its own data folder, and Debian's Chromium.

export async function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const s = createServer();
    s.once('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const port = (s.address() as { port: number }).port;
      s.close(() => resolve(port));
    });
  });
}

export interface Zv {
  url: string;
  port: number;
  dataDir: string;
  log: () => string;
  start(): Promise<void>;
  stop(): Promise<void>;
  dispose(): Promise<void>;
  api<T = unknown>(method: string, path: string, body?: unknown): Promise<T>;
}

async function answers(url: string): Promise<boolean> {
  try {
    const r = await fetch(url);
    return r.ok;
  } catch {
    return false;
  }
}

export async function startZv(): Promise<Zv> {
  const bin = process.env.ZV_BIN;
  if (!bin) throw new Error('ZV_BIN is not set (the zv binary to test against)');
  const port = await freePort();
  const dataDir = mkdtempSync(join(tmpdir(), 'zv-web-data-'));
  const url = `http://127.0.0.1:${port}`;
  let child: ChildProcess | null = null;
  let out = '';

  const zv: Zv = {
    url,
    port,
    dataDir,
    log: () => out,
    async start() {
      child = spawn(bin, [], {
        env: { ...process.env, ZV_ADDR: `127.0.0.1:${port}`, ZV_DATA_DIR: dataDir, ZV_DEV: '' },
        stdio: ['ignore', 'pipe', 'pipe'],
      });
      child.stdout!.on('data', (d) => (out += d));
      child.stderr!.on('data', (d) => (out += d));
      const exited = new Promise<never>((_, reject) =>
        child!.once('exit', (code) => reject(new Error(`zv exited with ${code}:\n${out}`))),
      );
      // Wait until the server answers its bootstrap.
      const ready = (async () => {
        while (!(await answers(`${url}/api/bootstrap`))) await new Promise((r) => setTimeout(r, 50));
      })();
      await Promise.race([ready, exited]);
    },
    async stop() {
      const c = child;
      if (!c || c.exitCode !== null) return;
      child = null;
      const done = new Promise((r) => c.once('exit', r));
      c.kill('SIGTERM');
      await done;
    },
    async dispose() {
      await zv.stop();
      rmSync(dataDir, { recursive: true, force: true });
    },
    async api<T>(method: string, path: string, body?: unknown): Promise<T> {
      const r = await fetch(url + path, {
        method,
        headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
        body: body === undefined ? undefined : JSON.stringify(body),
      });
      const text = await r.text();
      if (!r.ok) throw new Error(`${method} ${path}: ${r.status} ${text}`);
      return (text ? JSON.parse(text) : undefined) as T;
    },
  };
  await zv.start();
  return zv;
}

export async function launch(): Promise<Browser> {
  return chromium.launch({
    executablePath: process.env.ZV_CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
}

const require = createRequire(import.meta.url);
const axeSource = readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');

export interface AxeViolation {
  id: string;
  impact: string | null;
  help: string;
  nodes: Array<{ target: string[]; failureSummary?: string }>;
}

// The serious and critical accessibility findings on the page as it is now.
export async function axeScan(page: Page): Promise<AxeViolation[]> {
  // Evaluated through the debugging protocol, which the page's Content-Security-Policy does not
  // govern (an injected script tag would be refused, as it should be).
  await page.evaluate(axeSource);
  const violations = await page.evaluate(async () => {
    const axe = (window as unknown as { axe: { run: (ctx: Document, opts: object) => Promise<{ violations: AxeViolation[] }> } }).axe;
    const r = await axe.run(document, { resultTypes: ['violations'] });
    return r.violations;
  });
  return violations.filter((v) => v.impact === 'serious' || v.impact === 'critical');
}

export function describeViolations(v: AxeViolation[]): string {
  return v.map((x) => `${x.impact} ${x.id}: ${x.help}\n  ${x.nodes.map((n) => n.target.join(' ')).join('\n  ')}`).join('\n');
}

// The web client in Debian's Chromium against the real server on a catalogue of 100,000
// videos, on loopback:
// - from navigation to the first 60 cards painted with their thumbnails (a fresh browser
//   context each time, so nothing comes from the cache), median of 5; goal ≤ 1 s;
// - a keystroke in search to the new results painted (the search field waits 120 ms for the
//   next key before it asks), p95 over the prefixes of a few title words; goal ≤ 150 ms;
// - scrolling 1,000 cards in endless mode: the longest task seen; goal none over 50 ms;
// - the JavaScript the first screen loads, gzipped; goal ≤ 150 KB.
//
// Usage: node bench/web/library_bench.mjs <zv binary> <catalogue db> <work folder>
// The catalogue comes from web_catalogue (every video's thumbnail counter set); this script
// puts one small thumbnail in place for the first 1,100 videos of the default order.
import { execFileSync, spawn } from 'node:child_process';
import { copyFileSync, linkSync, mkdirSync, readFileSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { createServer } from 'node:net';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { gzipSync } from 'node:zlib';

const here = dirname(fileURLToPath(import.meta.url));
const require = createRequire(join(here, '../../web/package.json'));
const { chromium } = require('playwright-core');

const [zvBin, catalogue, work] = process.argv.slice(2).map((p) => p && resolve(p));
if (!zvBin || !catalogue || !work) {
  console.error('usage: node bench/web/library_bench.mjs <zv binary> <catalogue db> <work folder>');
  process.exit(2);
}

const median = (v) => {
  const s = [...v].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const percentile = (v, p) => {
  const s = [...v].sort((a, b) => a - b);
  return s[Math.min(s.length, Math.max(1, Math.ceil(p * s.length))) - 1];
};

async function freePort() {
  return new Promise((ok, fail) => {
    const s = createServer();
    s.once('error', fail);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => ok(port));
    });
  });
}

async function get(url) {
  const r = await fetch(url);
  if (!r.ok) throw new Error(`GET ${url}: ${r.status}`);
  return r;
}

// ---- the server ----------------------------------------------------------------------------

const data = join(work, 'data');
rmSync(data, { recursive: true, force: true });
mkdirSync(data, { recursive: true });
copyFileSync(catalogue, join(data, 'zv.db'));
const port = await freePort();
const url = `http://127.0.0.1:${port}`;
const zv = spawn(zvBin, [], {
  env: { ...process.env, ZV_ADDR: `127.0.0.1:${port}`, ZV_DATA_DIR: data, ZV_DEV: '' },
  stdio: ['ignore', 'ignore', 'pipe'],
});
let zvErr = '';
zv.stderr.on('data', (d) => (zvErr += d));
zv.once('exit', (code) => {
  if (code !== null && code !== 0) {
    console.error(`zv exited with ${code}:\n${zvErr}`);
    process.exit(1);
  }
});
for (;;) {
  try {
    if ((await fetch(`${url}/api/bootstrap`)).ok) break;
  } catch {
    /* not listening yet */
  }
  await new Promise((r) => setTimeout(r, 50));
}

// One thumbnail picture, linked under each size's name into the first 1,100 videos' folders.
const picture = join(work, 'thumb.webp');
execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i',
  'testsrc2=size=640x360', '-frames:v', '1', '-c:v', 'libwebp', picture]);
const ids = [];
for (let offset = 0; ids.length < 1100; offset += 200) {
  const page = await (await get(`${url}/api/videos?limit=200&offset=${offset}`)).json();
  if (page.items.length === 0) break;
  ids.push(...page.items.map((v) => v.id));
}
for (const id of ids) {
  const dir = join(data, 'library', id);
  mkdirSync(dir, { recursive: true });
  for (const w of [320, 640, 1280]) linkSync(picture, join(dir, `thumb_${w}.webp`));
}
const titles = (await (await get(`${url}/api/videos?limit=60`)).json()).items.map((v) => v.title);

// ---- the browser ---------------------------------------------------------------------------

const browser = await chromium.launch({
  executablePath: process.env.ZV_CHROMIUM ?? '/usr/bin/chromium',
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'],
});
const viewport = { width: 1440, height: 900 };

// Time from navigation start until the first 60 cards show decoded thumbnails, read after the
// next frame; and the JavaScript files loaded by then.
async function firstScreen() {
  const context = await browser.newContext({ viewport });
  const page = await context.newPage();
  await page.goto(url, { waitUntil: 'commit' });
  await page.waitForFunction(() => {
    const imgs = [...document.querySelectorAll('[data-card] img')].slice(0, 60);
    return imgs.length === 60 && imgs.every((i) => i.complete && i.naturalWidth > 0);
  }, null, { polling: 'raf', timeout: 60_000 });
  const ms = await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r(performance.now()))));
  const scripts = await page.evaluate(() =>
    performance.getEntriesByType('resource').map((e) => e.name).filter((n) => n.endsWith('.js')));
  await context.close();
  return { ms, scripts };
}

const first = [];
let scripts = [];
await firstScreen(); // the server's own caches warm
for (let i = 0; i < 5; i++) {
  const r = await firstScreen();
  first.push(r.ms);
  scripts = r.scripts;
}
let jsGzip = 0;
for (const s of new Set(scripts)) {
  jsGzip += gzipSync(Buffer.from(await (await get(s)).arrayBuffer()), { level: 9 }).length;
}

// Search: each prefix of a few title words typed one key at a time; a key counts from its
// press until the grid shows the first video the API gives for that text, one frame later.
async function search() {
  const context = await browser.newContext({ viewport });
  const page = await context.newPage();
  await page.goto(url);
  await page.waitForSelector('[data-card]');
  const words = [...new Set(titles.flatMap((t) => t.split(/\s+/)).filter((w) => w.length >= 4))].slice(0, 8);
  const times = [];
  for (const word of words) {
    await page.fill('input[type=search]', '');
    await page.waitForFunction(() => !new URLSearchParams(location.search).get('q'));
    for (let n = 1; n <= word.length; n++) {
      const text = word.slice(0, n);
      const answer = await (await get(`${url}/api/videos?limit=60&q=${encodeURIComponent(text)}`)).json();
      const want = answer.items[0]?.id ?? null;
      const t0 = await page.evaluate(() => performance.now());
      await page.keyboard.press(word[n - 1]);
      await page.waitForFunction(([q, id]) => {
        if (new URLSearchParams(location.search).get('q') !== q) return false;
        const card = document.querySelector('[data-id]');
        return id === null ? card === null : card?.getAttribute('data-id') === id;
      }, [text, want], { polling: 'raf', timeout: 30_000 });
      const t1 = await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r(performance.now()))));
      times.push(t1 - t0);
    }
  }
  await context.close();
  return times;
}
const keys = await search();

// Endless scrolling to 1,000 cards with a long-task observer running from the first paint.
async function scroll() {
  const context = await browser.newContext({ viewport });
  await context.addInitScript(() => {
    localStorage.setItem('zv:prefs', JSON.stringify({ state: { paging: 'scroll' }, version: 0 }));
    window.__long = [];
    new PerformanceObserver((l) => window.__long.push(...l.getEntries().map((e) => e.duration)))
      .observe({ type: 'longtask', buffered: true });
  });
  const page = await context.newPage();
  await page.goto(url);
  await page.waitForSelector('[data-card]');
  await page.evaluate(() => { window.__long = []; });
  const t0 = Date.now();
  for (;;) {
    const count = await page.evaluate(async () => {
      window.scrollBy(0, 1200);
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      return document.querySelectorAll('[data-card]').length;
    });
    if (count >= 1000) break;
    if (Date.now() - t0 > 120_000) throw new Error(`only ${count} cards after 2 minutes of scrolling`);
  }
  const long = await page.evaluate(() => window.__long);
  await context.close();
  return long;
}
const long = await scroll();

await browser.close();
zv.kill('SIGTERM');

const row = (name, value, goal, met) =>
  console.log(`${name.padEnd(58)} ${value.padStart(12)}  ${goal.padEnd(10)} ${met ? 'met' : 'MISSED'}`);
console.log(`web client on ${ids.length >= 1100 ? '100,000' : ids.length} videos, ${new Set(scripts).size} scripts on the first screen`);
row('navigation to 60 cards painted, median of 5 (ms)', median(first).toFixed(0), '<= 1000', median(first) <= 1000);
row(`search keystroke to results painted, p95 of ${keys.length} (ms)`, percentile(keys, 0.95).toFixed(0), '<= 150', percentile(keys, 0.95) <= 150);
row('endless scroll to 1,000 cards: longest task (ms)', (long.length ? Math.max(...long) : 0).toFixed(0), '<= 50', long.every((d) => d <= 50));
row('first-screen JavaScript, gzipped (KB)', (jsGzip / 1024).toFixed(1), '<= 150', jsGzip <= 150 * 1024);
console.log(`search keystrokes: median ${median(keys).toFixed(0)} ms (120 ms of it the field's wait); long tasks while scrolling: ${long.length}`);
rmSync(data, { recursive: true, force: true });

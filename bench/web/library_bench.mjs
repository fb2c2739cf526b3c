// The web client in Debian's Chromium against the real server on a generated catalogue (run it
// on 100,000 and on 1,000,000 videos), on loopback:
// - from navigation to the first screen's cards painted with their thumbnails (a fresh browser
//   context each time, so nothing comes from the cache), median of 5; goal ≤ 1 s; against the
//   anchor of a static page showing the same first 60 thumbnails with plain <img> elements;
// - a keystroke in search to the new results painted (the search field waits 50 ms for the
//   next key before it asks), p95 over the prefixes of a few title words; goal ≤ 150 ms;
// - scrolling 10,000 cards in endless mode: the longest task seen (goal none over 50 ms) and
//   the most elements the page held on the way (bounded, whatever the length);
// - the JavaScript the first screen loads, gzipped; goal ≤ 150 KB;
// - where the first screen's time goes, from one run with a Chromium trace: the requests on
//   its path and the main thread's work by kind (script, style and layout, paint).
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
const firstPage = await (await get(`${url}/api/videos?limit=60`)).json();
const titles = firstPage.items.map((v) => v.title);
const total = firstPage.total;

// ---- the browser ---------------------------------------------------------------------------

const browser = await chromium.launch({
  executablePath: process.env.ZV_CHROMIUM ?? '/usr/bin/chromium',
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'],
});
const viewport = { width: 1440, height: 900 };

// Every card that the window shows has its thumbnail decoded (the grid draws only those and a
// few rows around them).
const screenPainted = () => {
  const cards = [...document.querySelectorAll('[data-card]')].filter((c) => {
    const r = c.getBoundingClientRect();
    return r.bottom > 0 && r.top < innerHeight;
  });
  return cards.length > 0 && cards.every((c) => {
    const i = c.querySelector('img');
    return i && i.complete && i.naturalWidth > 0;
  });
};

// Time from navigation start until the first screen's cards show decoded thumbnails, read
// after the next frame; and the JavaScript files loaded by then.
async function firstScreen(trace = false) {
  const context = await browser.newContext({ viewport });
  const page = await context.newPage();
  if (trace) await browser.startTracing(page, { categories: ['devtools.timeline', 'disabled-by-default-devtools.timeline'] });
  await page.goto(url, { waitUntil: 'commit' });
  await page.waitForFunction(screenPainted, null, { polling: 'raf', timeout: 60_000 });
  const ms = await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r(performance.now()))));
  const cards = await page.evaluate(() => [...document.querySelectorAll('[data-card]')].filter((c) => c.getBoundingClientRect().top < innerHeight).length);
  const resources = await page.evaluate(() =>
    performance.getEntriesByType('resource').map((e) => ({ name: e.name, start: e.startTime, end: e.responseEnd })));
  const scripts = resources.map((e) => e.name).filter((n) => n.endsWith('.js'));
  const traced = trace ? JSON.parse((await browser.stopTracing()).toString()) : null;
  await context.close();
  return { ms, cards, scripts, resources, traced };
}

// The anchor: a static page (no script) at the same address and window, showing the same first
// 60 thumbnails as plain eager <img> elements in a grid; until all are decoded, one frame later.
const anchorPage = `<!doctype html><meta charset=utf-8><style>body{margin:0;background:#0b0b0e}
ul{list-style:none;margin:0;padding:16px;display:grid;gap:20px 16px;grid-template-columns:repeat(auto-fill,minmax(220px,1fr))}
img{width:100%;height:auto;aspect-ratio:16/9;display:block}</style><ul>${ids.slice(0, 60)
  .map((id) => `<li><img src="/media/${id}/thumb_640.webp?v=1" width=640 height=360 alt=""></li>`).join('')}</ul>`;
async function anchorScreen() {
  const context = await browser.newContext({ viewport });
  await context.route(`${url}/bench-anchor.html`, (r) => r.fulfill({ contentType: 'text/html', body: anchorPage }));
  const page = await context.newPage();
  await page.goto(`${url}/bench-anchor.html`, { waitUntil: 'commit' });
  await page.waitForFunction(() => [...document.images].every((i) => i.complete && i.naturalWidth > 0), null, { polling: 'raf', timeout: 60_000 });
  const ms = await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r(performance.now()))));
  await context.close();
  return ms;
}

// The main thread's work in a trace, by kind, in milliseconds (top-level events only).
function mainThreadWork(traced) {
  const events = traced.traceEvents ?? traced;
  const main = new Set(events.filter((e) => e.name === 'thread_name' && e.args?.name === 'CrRendererMain').map((e) => `${e.pid}:${e.tid}`));
  const kinds = { script: /^(EvaluateScript|v8\.compile|v8\.compileModule|FunctionCall|TimerFire|EventDispatch|FireAnimationFrame|RunMicrotasks|v8\.evaluateModule|V8\.GCFinalizeMC|MajorGC|MinorGC|ParseHTML)$/,
    'style and layout': /^(UpdateLayoutTree|Layout|RecalculateStyles|ScheduleStyleRecalculation|UpdateLayerTree|HitTest)$/,
    paint: /^(Paint|PaintImage|CompositeLayers|Commit|PrePaint|Layerize|Decode Image|ImageDecodeTask|RasterTask)$/ };
  const out = { script: 0, 'style and layout': 0, paint: 0 };
  for (const e of events) {
    if (e.ph !== 'X' || !main.has(`${e.pid}:${e.tid}`) || !e.dur) continue;
    for (const [k, re] of Object.entries(kinds)) if (re.test(e.name)) out[k] += e.dur / 1000;
  }
  return out;
}

const first = [];
const anchor = [];
let scripts = [];
let cardsOnScreen = 0;
await firstScreen(); // the server's own caches warm
await anchorScreen();
for (let i = 0; i < 5; i++) {
  anchor.push(await anchorScreen());
  const r = await firstScreen();
  first.push(r.ms);
  scripts = r.scripts;
  cardsOnScreen = r.cards;
}
const traced = await firstScreen(true);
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

// Endless scrolling to 10,000 cards with a long-task observer running from the first paint; the
// loaded count is read from the last drawn card's place in the list.
const SCROLL_TO = 10_000;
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
  let elements = 0;
  for (;;) {
    const at = await page.evaluate(async () => {
      window.scrollBy(0, 1200);
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      const pos = [...document.querySelectorAll('[data-pos]')].map((e) => Number(e.dataset.pos));
      return { loaded: pos.length ? Math.max(...pos) + 1 : 0, elements: document.getElementsByTagName('*').length };
    });
    elements = Math.max(elements, at.elements);
    if (at.loaded >= SCROLL_TO) break;
    if (Date.now() - t0 > 600_000) throw new Error(`only ${at.loaded} cards after 10 minutes of scrolling`);
  }
  const long = await page.evaluate(() => window.__long);
  await context.close();
  return { long, elements };
}
const { long, elements } = await scroll();

await browser.close();
zv.kill('SIGTERM');

const row = (name, value, goal, met) =>
  console.log(`${name.padEnd(58)} ${value.padStart(12)}  ${goal.padEnd(10)} ${met ? 'met' : 'MISSED'}`);
console.log(`web client on ${total.toLocaleString('en')} videos, ${new Set(scripts).size} scripts on the first screen`);
row(`navigation to first screen painted (${cardsOnScreen} cards), median of 5 (ms)`, median(first).toFixed(0), '<= 1000', median(first) <= 1000);
console.log(`  anchor: static page, 60 plain <img>, median of 5: ${median(anchor).toFixed(0)} ms; ratio ${(median(first) / median(anchor)).toFixed(2)}`);
row(`search keystroke to results painted, p95 of ${keys.length} (ms)`, percentile(keys, 0.95).toFixed(0), '<= 150', percentile(keys, 0.95) <= 150);
row(`endless scroll to ${SCROLL_TO.toLocaleString('en')} cards: longest task (ms)`, (long.length ? Math.max(...long) : 0).toFixed(0), '<= 50', long.every((d) => d <= 50));
row('first-screen JavaScript, gzipped (KB)', (jsGzip / 1024).toFixed(1), '<= 150', jsGzip <= 150 * 1024);
console.log(`search keystrokes: median ${median(keys).toFixed(0)} ms (50 ms of it the field's wait); long tasks while scrolling: ${long.length}; most elements on the page: ${elements}`);

// Where one first screen's time went.
const short = (n) => n.replace(url, '').replace(/\?.*$/, (q) => (q.length > 24 ? `${q.slice(0, 24)}…` : q));
console.log(`first screen traced: ${traced.ms.toFixed(0)} ms; requests on its path (start → end, ms):`);
const onPath = traced.resources.filter((r) => /\.(js|css)$|\/api\//.test(r.name.replace(/\?.*$/, '')) && !r.name.includes('/api/events'));
const thumbs = traced.resources.filter((r) => r.name.includes('/thumb_'));
for (const r of onPath) console.log(`  ${short(r.name).padEnd(48)} ${r.start.toFixed(0).padStart(6)} → ${r.end.toFixed(0).padStart(6)}`);
if (thumbs.length) {
  console.log(`  ${`${thumbs.length} thumbnails`.padEnd(48)} ${Math.min(...thumbs.map((r) => r.start)).toFixed(0).padStart(6)} → ${Math.max(...thumbs.map((r) => r.end)).toFixed(0).padStart(6)}`);
}
const busy = mainThreadWork(traced.traced);
console.log(`  main thread: ${Object.entries(busy).map(([k, v]) => `${k} ${v.toFixed(0)} ms`).join(', ')}`);
rmSync(data, { recursive: true, force: true });

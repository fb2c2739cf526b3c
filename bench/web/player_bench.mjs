// The player in Chromium on loopback, against a plain <video> element as the baseline, run
// A B A B and compared by medians:
//   - click on a library card to the first frame playing (1080p); goal ≤ 1.3 × the bare element;
//   - a seek to a far point to playing again; goal ≤ 1.5 × the bare element;
//   - scrubbing previews: the longest main-thread task while the pointer sweeps the timeline.
// Usage: node bench/web/player_bench.mjs <zv binary> [rounds]
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const require = createRequire(join(here, '../../web/package.json'));
const { chromium } = require('playwright-core');

const bin = process.argv[2];
const rounds = Number(process.argv[3] ?? 5);
if (!bin) {
  console.error('usage: node bench/web/player_bench.mjs <zv binary> [rounds]');
  process.exit(2);
}

const freePort = () =>
  new Promise((resolve, reject) => {
    const s = createServer();
    s.once('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });

const work = mkdtempSync(join(tmpdir(), 'zv-player-bench-'));
const port = await freePort();
const url = `http://127.0.0.1:${port}`;
const zv = spawn(bin, [], { env: { ...process.env, ZV_ADDR: `127.0.0.1:${port}`, ZV_DATA_DIR: join(work, 'data') }, stdio: 'ignore' });
const api = async (method, path, body) => {
  const r = await fetch(url + path, { method, headers: body ? { 'Content-Type': 'application/json' } : {}, body: body ? JSON.stringify(body) : undefined });
  const t = await r.text();
  if (!r.ok) throw new Error(`${method} ${path}: ${r.status} ${t}`);
  return t ? JSON.parse(t) : undefined;
};

let browser;
try {
  for (;;) {
    try {
      await api('GET', '/api/bootstrap');
      break;
    } catch {
      await new Promise((r) => setTimeout(r, 100));
    }
  }
  // A 1080p video of a minute with a keyframe every second.
  const file = join(work, 'Benchmark 1080p.mp4');
  execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=size=1920x1080:rate=30:duration=60',
    '-f', 'lavfi', '-i', 'sine=frequency=440:duration=60', '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-g', '30',
    '-c:a', 'aac', '-shortest', '-movflags', '+faststart', file]);
  const form = new FormData();
  form.append('file', new Blob([readFileSync(file)], { type: 'video/mp4' }), 'Benchmark 1080p.mp4');
  const up = await (await fetch(`${url}/api/upload`, { method: 'POST', body: form })).json();
  const id = up.videos[0].id;
  for (;;) {
    const b = await api('GET', '/api/bootstrap');
    if (!b.jobs.queued && !b.jobs.running) break;
    await new Promise((r) => setTimeout(r, 250));
  }
  const v = await api('GET', `/api/videos/${id}`);
  const src = `${url}/media/${id}/video.mp4?v=${v.v.file}`;

  browser = await chromium.launch({
    executablePath: process.env.ZV_CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--autoplay-policy=no-user-gesture-required', '--disable-background-networking'],
  });

  // Baseline: a bare page whose click puts the same file into a <video>.
  async function baselineStart() {
    const ctx = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    const page = await ctx.newPage();
    await page.goto(`${url}/api/auth`);
    await page.setContent(`<button id="b">play</button><div id="w"></div>`);
    await page.evaluate((s) => {
      document.getElementById('b').addEventListener('click', () => {
        window.clickAt = performance.now();
        const el = document.createElement('video');
        window.frameAt = new Promise((resolve) => {
          el.addEventListener('playing', () => el.requestVideoFrameCallback(() => resolve(performance.now())), { once: true });
        });
        el.src = s;
        el.autoplay = true;
        document.getElementById('w').append(el);
      });
    }, src);
    await page.click('#b');
    const t = await page.evaluate(() => window.frameAt);
    const at = await page.evaluate(() => window.clickAt);
    await ctx.close();
    return t - at;
  }

  // The app: the library is open, a click on the card opens the player.
  async function appStart() {
    const ctx = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    const page = await ctx.newPage();
    await page.goto(url);
    await page.locator('article[data-id] a[data-card]').first().waitFor();
    await page.evaluate(() => {
      document.addEventListener('click', () => (window.clickAt = performance.now()), { capture: true, once: true });
      window.frameAt = new Promise((resolve) => {
        new MutationObserver((_, o) => {
          const v = document.querySelector('video.player-video');
          if (!v) return;
          o.disconnect();
          const done = () => v.requestVideoFrameCallback(() => resolve(performance.now()));
          if (!v.paused && v.readyState >= 3) done();
          else v.addEventListener('playing', done, { once: true });
        }).observe(document.body, { childList: true, subtree: true });
      });
    });
    await page.locator('article[data-id] a[data-card]').first().click();
    const t = await page.evaluate(() => window.frameAt);
    const at = await page.evaluate(() => window.clickAt);
    return { ms: t - at, page, ctx };
  }

  // From asking for a far point to the next presented frame there.
  async function seekToPlay(page, selector, via) {
    return page.evaluate(
      async ([sel, how]) => {
        const v = document.querySelector(sel);
        if (v.paused) await v.play();
        await new Promise((r) => v.requestVideoFrameCallback(() => r()));
        const target = v.duration * 0.85;
        const t0 = performance.now();
        if (how === 'key') document.dispatchEvent(new KeyboardEvent('keydown', { key: '8', bubbles: true }));
        else v.currentTime = target;
        await new Promise((r) => v.addEventListener('seeked', r, { once: true }));
        await new Promise((r) => v.requestVideoFrameCallback(() => r()));
        return performance.now() - t0;
      },
      [selector, via],
    );
  }

  // The longest task while the pointer sweeps the timeline with previews (paused, as when
  // looking for a point); the baseline sweeps a bare page showing the same paused video.
  async function scrub(page, selector = '.tl') {
    await page.evaluate(() => {
      for (const v of document.querySelectorAll('video')) v.pause();
      window.longest = 0;
      new PerformanceObserver((l) => {
        for (const e of l.getEntries()) window.longest = Math.max(window.longest, e.duration);
      }).observe({ type: 'longtask', buffered: false });
    });
    const box = await page.locator(selector).boundingBox();
    for (let i = 0; i <= 60; i++) await page.mouse.move(box.x + (box.width * i) / 60, box.y + box.height / 2);
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 100))));
    return page.evaluate(() => window.longest);
  }

  const median = (xs) => {
    const s = [...xs].sort((a, b) => a - b);
    return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
  };
  async function baselineScrub() {
    const ctx = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    const page = await ctx.newPage();
    await page.goto(`${url}/api/auth`);
    await page.setContent(`<video id="v" style="width:860px"></video><div id="bar" style="width:860px;height:24px;background:#333"></div>`);
    await page.evaluate(
      (s) =>
        new Promise((r) => {
          const v = document.getElementById('v');
          v.preload = 'auto';
          v.addEventListener('loadeddata', r, { once: true });
          v.src = s;
          v.load();
        }),
      src,
    );
    const ms = await scrub(page, '#bar');
    await ctx.close();
    return ms;
  }

  const base = { start: [], seek: [], scrub: [] };
  const app = { start: [], seek: [], scrub: [] };
  for (let r = 0; r < rounds; r++) {
    base.start.push(await baselineStart());
    base.scrub.push(await baselineScrub());
    const a = await appStart();
    app.start.push(a.ms);
    app.seek.push(await seekToPlay(a.page, 'video.player-video', 'key'));
    app.scrub.push(await scrub(a.page));
    // Baseline seek on a bare element in the same page conditions.
    await a.page.evaluate((s) => {
      const el = document.createElement('video');
      el.id = 'bare';
      el.src = s;
      el.muted = true;
      document.body.append(el);
    }, src);
    base.seek.push(await seekToPlay(a.page, '#bare', 'direct'));
    await a.ctx.close();
  }
  const row = (name, a, b, goal) =>
    console.log(`${name.padEnd(28)} baseline ${b.toFixed(0).padStart(5)} ms   zv ${a.toFixed(0).padStart(5)} ms   ratio ${(a / b).toFixed(2)}   goal ${goal}`);
  row('click to first frame', median(app.start), median(base.start), '≤ 1.3 × baseline');
  row('seek to playing', median(app.seek), median(base.seek), '≤ 1.5 × baseline');
  row('scrubbing, longest task', Math.max(median(app.scrub), 1), Math.max(median(base.scrub), 1), 'no task over 50 ms');
} finally {
  await browser?.close();
  zv.kill('SIGTERM');
  await new Promise((r) => zv.once('exit', r));
  rmSync(work, { recursive: true, force: true });
}

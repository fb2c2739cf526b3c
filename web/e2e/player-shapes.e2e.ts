import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launch, startZv, type Zv } from './harness';
import { settle, upload } from './player-fixtures';

// Videos of every shape in the player at desktop and phone sizes: the whole picture in view,
// touch rules for the controls on a phone, the chapter form, and the queue's name after a reload.

let zv: Zv;
let browser: Browser;
let dir: string;
const ids: Record<string, string> = {};

const SHAPES = [
  { name: 'Phone Clip', size: '180x320' },
  { name: 'Old Show', size: '240x180' },
  { name: 'Wide Film', size: '420x180' },
  { name: 'Plain Frame', size: '320x180' },
] as const;

function makeShape(name: string, size: string): string {
  const out = join(dir, `${name}.mp4`);
  execFileSync('ffmpeg', [
    '-hide_banner', '-loglevel', 'error', '-y',
    '-f', 'lavfi', '-i', `testsrc2=size=${size}:rate=25:duration=40`,
    '-f', 'lavfi', '-i', 'sine=frequency=500:duration=40',
    '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-g', '25',
    '-c:a', 'aac', '-shortest', '-movflags', '+faststart', out,
  ]);
  return out;
}

const PHONE = { viewport: { width: 390, height: 844 }, hasTouch: true, isMobile: true };
const DESKTOP = { viewport: { width: 1440, height: 900 } };

async function open(options: object, prefs: object = {}): Promise<{ context: BrowserContext; page: Page }> {
  const context = await browser.newContext(options);
  context.setDefaultTimeout(60_000);
  // Muted so that the browser lets the player start by itself.
  const state = JSON.stringify({ state: { muted: true, ...prefs }, version: 0 });
  await context.addInitScript((s) => localStorage.setItem('zv:prefs', s), state);
  return { context, page: await context.newPage() };
}

const video = (p: Page) => p.locator('video.player-video');

// The rectangle the picture is drawn in (object-fit: contain inside the element), the stage's
// rectangle and the window's height.
function geometry(p: Page) {
  return video(p).evaluate((v: HTMLVideoElement) => {
    const e = v.getBoundingClientRect();
    const s = v.closest('.player')!.getBoundingClientRect();
    const scale = Math.min(e.width / v.videoWidth, e.height / v.videoHeight);
    const w = v.videoWidth * scale;
    const h = v.videoHeight * scale;
    const pic = { left: e.left + (e.width - w) / 2, top: e.top + (e.height - h) / 2, right: e.left + (e.width + w) / 2, bottom: e.top + (e.height + h) / 2 };
    return { pic, stage: { left: s.left, top: s.top, right: s.right, bottom: s.bottom, width: s.width, height: s.height }, vh: window.innerHeight };
  });
}

async function openWatch(p: Page, id: string, title: string) {
  await p.goto(`${zv.url}/watch/${id}`);
  await p.getByRole('heading', { name: title }).waitFor();
  await expect.poll(() => video(p).evaluate((v: HTMLVideoElement) => v.videoWidth)).toBeGreaterThan(0);
}

beforeAll(async () => {
  zv = await startZv();
  dir = mkdtempSync(join(tmpdir(), 'zv-shapes-'));
  const files = SHAPES.map((s) => makeShape(s.name, s.size));
  (await upload(zv, files)).forEach((v, i) => (ids[SHAPES[i].name] = v.id));
  await settle(zv);
  browser = await launch();
});

afterAll(async () => {
  await browser?.close();
  await zv?.dispose();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

describe('videos of every shape', () => {
  for (const [label, options] of [['desktop', DESKTOP], ['phone', PHONE]] as const) {
    it(`fits portrait, 4:3 and 21:9 pictures in the stage on a ${label}`, async () => {
      const { context, page } = await open(options);
      for (const { name } of SHAPES.slice(0, 3)) {
        await openWatch(page, ids[name], name);
        const fits = async () => {
          const g = await geometry(page);
          // The whole picture lies inside the stage, and the stage inside the window.
          return (
            g.pic.left >= g.stage.left - 1 &&
            g.pic.right <= g.stage.right + 1 &&
            g.pic.top >= g.stage.top - 1 &&
            g.pic.bottom <= g.stage.bottom + 1 &&
            g.stage.height <= g.vh
          );
        };
        await expect.poll(fits).toBe(true);
        if (name === 'Phone Clip' && label === 'phone') {
          // A portrait video gets a tall stage on a phone.
          const g = await geometry(page);
          expect(g.stage.height).toBeGreaterThan(g.stage.width);
        }
      }
      await context.close();
    });
  }
});

describe('the player on a phone', () => {
  it('hides the controls while playing, shows them on a tap and seeks on a double tap', async () => {
    const { context, page } = await open(PHONE, { controlsHideMs: 500, resumePlayback: false });
    await openWatch(page, ids['Plain Frame'], 'Plain Frame');
    const player = page.locator('.player');
    const controls = page.locator('.player-controls');
    const idle = () => player.evaluate((el) => el.classList.contains('is-idle'));
    const paused = () => video(page).evaluate((v: HTMLVideoElement) => v.paused);
    const time = () => video(page).evaluate((v: HTMLVideoElement) => v.currentTime);
    await expect.poll(paused).toBe(false);

    // The idle timer starts with playback: no touch needed to clear the picture.
    await expect.poll(idle).toBe(true);

    // The bottom controls leave most of a 16:9 frame free.
    const [c, s] = await Promise.all([controls.boundingBox(), player.boundingBox()]);
    expect(c!.height / s!.height).toBeLessThanOrEqual(0.45);

    // A first tap shows the controls and does not pause; a second one hides them.
    const box = (await player.boundingBox())!;
    const centre = { x: box.x + box.width / 2, y: box.y + box.height * 0.3 };
    await page.touchscreen.tap(centre.x, centre.y);
    await expect.poll(idle).toBe(false);
    expect(await paused()).toBe(false);
    await page.touchscreen.tap(centre.x, centre.y);
    await expect.poll(idle).toBe(true);
    expect(await paused()).toBe(false);

    // Play and pause sit in the middle of the picture.
    await page.touchscreen.tap(centre.x, centre.y);
    await expect.poll(() => page.locator('.player-centre').getByRole('button', { name: 'Pause' }).isVisible()).toBe(true);
    await page.locator('.player-centre').getByRole('button', { name: 'Pause' }).tap();
    await expect.poll(paused).toBe(true);

    // A double tap on the right third goes 10 seconds forward, on the left third back.
    const before = await time();
    const right = { x: box.x + box.width * 0.85, y: box.y + box.height * 0.3 };
    await page.touchscreen.tap(right.x, right.y);
    await page.touchscreen.tap(right.x, right.y);
    await expect.poll(time).toBeGreaterThanOrEqual(before + 9.5);
    const after = await time();
    const left = { x: box.x + box.width * 0.15, y: box.y + box.height * 0.3 };
    await page.touchscreen.tap(left.x, left.y);
    await page.touchscreen.tap(left.x, left.y);
    await expect.poll(time).toBeLessThanOrEqual(after - 9.5);
    expect(await paused()).toBe(true);

    // The scrim under the controls is dark enough for white icons over a white frame.
    const alpha = await controls.evaluate((el) => {
      const m = getComputedStyle(el).backgroundImage.match(/rgba?\(([^)]+)\)/);
      const parts = m ? m[1].split(',').map(Number) : [];
      return parts.length === 4 ? parts[3] : parts.length === 3 ? 1 : 0;
    });
    expect(alpha).toBeGreaterThanOrEqual(0.7);
    await context.close();
  });
});

describe('chapters and the queue', () => {
  for (const [label, options] of [['desktop', DESKTOP], ['phone', PHONE]] as const) {
    it(`keeps the chapter title field clear of its button on a ${label}`, async () => {
      const { context, page } = await open(options);
      await openWatch(page, ids['Plain Frame'], 'Plain Frame');
      await page.getByRole('tab', { name: 'Chapters' }).click();
      const field = await page.getByLabel('New chapter title').boundingBox();
      const button = await page.getByRole('button', { name: 'Add at playhead' }).boundingBox();
      const overlap = field!.x < button!.x + button!.width && button!.x < field!.x + field!.width && field!.y < button!.y + button!.height && button!.y < field!.y + field!.height;
      expect(overlap).toBe(false);
      await context.close();
    });
  }

  it('names the queue after its playlist after a reload', async () => {
    const pl = await zv.api<{ id: string }>('POST', '/api/playlists', { name: 'Evening Mix' });
    const items = [ids['Old Show'], ids['Wide Film']];
    await zv.api('POST', `/api/playlists/${pl.id}/items`, { video_ids: items });
    await zv.api('PUT', '/api/queue', { ids: items, index: 0, playlist_id: pl.id, shuffle: false, repeat: 'off' });
    const { context, page } = await open(DESKTOP);
    await openWatch(page, ids['Old Show'], 'Old Show');
    await page.getByRole('tab', { name: 'Queue' }).click();
    await page.locator('.queue-title').getByText('Evening Mix').waitFor();
    await page.reload();
    await page.getByRole('tab', { name: 'Queue' }).click();
    await page.locator('.queue-title').getByText('Evening Mix').waitFor();
    await context.close();
  });
});

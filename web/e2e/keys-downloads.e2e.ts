import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { axeScan, describeViolations, launch, startZv, type Zv } from './harness';
import { makeVideos, settle, upload, type Made } from './player-fixtures';

// "?" on every screen, downloads from the watch page and the selection, and cards that read
// well to a screen reader, at desktop and phone sizes.

let zv: Zv;
let browser: Browser;
let made: Made;
let plain = '';
let converted = '';

const PHONE = { viewport: { width: 390, height: 844 }, hasTouch: true, isMobile: true };
const DESKTOP = { viewport: { width: 1440, height: 900 } };

async function open(options: object): Promise<{ context: BrowserContext; page: Page }> {
  const context = await browser.newContext({ ...options, acceptDownloads: true });
  context.setDefaultTimeout(60_000);
  return { context, page: await context.newPage() };
}

beforeAll(async () => {
  zv = await startZv();
  made = makeVideos(['Quiet Lake'], 4);
  // An AVI the server converts, keeping the original.
  const avi = join(made.dir, 'Old Tape.avi');
  execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc=size=320x240:rate=25:duration=3', '-c:v', 'mpeg4', avi]);
  [plain, converted] = (await upload(zv, [made.files[0], avi])).map((v) => v.id);
  await settle(zv);
  browser = await launch();
});

afterAll(async () => {
  await browser?.close();
  await zv?.dispose();
  made?.dispose();
});

describe('keys of the current screen', () => {
  it('lists them with "?" on screens other than the player', async () => {
    const { context, page } = await open(DESKTOP);
    for (const [path, row] of [
      ['/jobs', 'Previous or next tab'],
      ['/', 'Move through the grid'],
      ['/trash', 'Search the library'],
    ] as const) {
      await page.goto(zv.url + path);
      await page.getByRole('heading', { level: 1 }).first().waitFor();
      await page.keyboard.press('Shift+?');
      const dialog = page.getByRole('dialog', { name: 'Keyboard shortcuts' });
      await dialog.getByRole('row', { name: new RegExp(row) }).waitFor();
      await page.keyboard.press('Escape');
      await expect.poll(() => dialog.count()).toBe(0);
    }
    await context.close();
  });
});

describe('downloads', () => {
  it('downloads the video from the watch page, and the original when one is kept', async () => {
    const { context, page } = await open(DESKTOP);
    await page.goto(`${zv.url}/watch/${plain}`);
    const link = page.getByRole('link', { name: 'Download' });
    expect(await link.getAttribute('href')).toBe(`/media/${plain}/download`);
    const [file] = await Promise.all([page.waitForEvent('download'), link.click()]);
    expect(file.suggestedFilename()).toMatch(/\.mp4$/);

    await page.goto(`${zv.url}/watch/${converted}`);
    await page.getByRole('button', { name: 'Download' }).click();
    const original = page.getByRole('menuitem', { name: 'Original file' });
    expect(await original.getAttribute('href')).toBe(`/media/${converted}/download?original=1`);
    const [orig] = await Promise.all([page.waitForEvent('download'), original.click()]);
    expect(orig.suggestedFilename()).toMatch(/\.avi$/);
    await context.close();
  });

  it('downloads a selection from the library', async () => {
    const { context, page } = await open(DESKTOP);
    await page.goto(zv.url);
    await page.getByRole('checkbox', { name: 'Select Quiet Lake' }).click();
    await page.getByRole('button', { name: 'More actions' }).click();
    const [file] = await Promise.all([page.waitForEvent('download'), page.getByRole('menuitem', { name: 'Download' }).click()]);
    expect(file.url()).toContain(`/media/${plain}/download`);
    await context.close();
  });
});

describe('cards and screens for assistive technology', () => {
  for (const [label, options] of [['desktop', DESKTOP], ['phone', PHONE]] as const) {
    it(`names cards by title, length and size, with no serious findings on a ${label}`, async () => {
      const { context, page } = await open(options);
      await page.goto(zv.url);
      await page.getByRole('link', { name: /^Quiet Lake ?, 0:04, 180p/ }).waitFor();
      for (const path of ['/', '/home', `/watch/${plain}`, '/jobs', '/import', '/trash', '/playlists']) {
        await page.goto(zv.url + path);
        await page.getByRole('heading', { level: 1 }).first().waitFor();
        const v = await axeScan(page);
        expect(v, `${path}\n${describeViolations(v)}`).toEqual([]);
      }
      await context.close();
    });
  }
});

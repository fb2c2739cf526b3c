import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { axeScan, describeViolations, launch, startZv, type Zv } from './harness';
import { makeVideos, type Made } from './player-fixtures';

// Subtitles as a person meets them: a video uploaded with its subtitle file, a track picked in
// the player and drawn over the picture, the C key, the choice kept across a reload, and the
// video found by a word said in it.

let zv: Zv;
let browser: Browser;
let context: BrowserContext;
let page: Page;
let made: Made;
let srt = '';
let id = '';

// Only the second line holds the word searched for.
const FIRST = 'Welcome to the night market';
const SECOND = 'Lanterns hum like a xylophone';
const SRT = `1
00:00:00,500 --> 00:00:09,000
${FIRST}

2
00:00:09,500 --> 00:00:15,500
<i>${SECOND}</i>
`;

const video = (p: Page) => p.locator('video.player-video');
const paused = (p: Page) => video(p).evaluate((v: HTMLVideoElement) => v.paused);
const cues = (p: Page) => p.locator('.player-cues .player-cue').allTextContents();

async function ensurePlaying(p: Page) {
  const box = p.locator('.player[data-autoplay]');
  await expect.poll(() => box.getAttribute('data-autoplay')).not.toBe('pending');
  if (await paused(p)) {
    const start = p.getByRole('button', { name: 'Start playing' });
    if (await start.count()) await start.click();
    else await p.getByRole('button', { name: 'Play', exact: true }).first().click();
  }
  await expect.poll(() => paused(p)).toBe(false);
}

beforeAll(async () => {
  zv = await startZv();
  made = makeVideos(['Night Market'], 30);
  srt = join(made.dir, 'Night Market.en.srt');
  writeFileSync(srt, SRT);
  browser = await launch();
  context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  context.setDefaultTimeout(60_000);
  page = await context.newPage();
});

afterAll(async () => {
  await browser?.close();
  await zv?.dispose();
  made?.dispose();
});

describe('subtitles journey', () => {
  it('uploads a video with its subtitle file, which is added once the video is ready', async () => {
    await page.goto(zv.url);
    await page.getByRole('heading', { name: 'Your library is empty' }).waitFor();
    await page.getByLabel('Choose videos to upload').setInputFiles([made.files[0], srt]);
    const subs = page.getByRole('list', { name: 'Subtitles for Night Market.mp4' });
    await subs.getByText('Subtitles added').waitFor();

    const list = await zv.api<{ items: Array<{ id: string }> }>('GET', '/api/videos');
    id = list.items[0].id;
    const full = await zv.api<{ subtitles: Array<{ language: string; cues: number }> }>('GET', `/api/videos/${id}`);
    expect(full.subtitles).toMatchObject([{ language: 'en', cues: 2 }]);
  });

  it('plays with a chosen track drawn over the picture, and C turns it off and on', async () => {
    await page.goto(`${zv.url}/watch/${id}`);
    await page.getByRole('heading', { name: 'Night Market' }).waitFor();
    await ensurePlaying(page);
    expect(await cues(page)).toEqual([]);

    await page.getByRole('button', { name: 'Subtitles', exact: true }).click();
    await page.getByRole('radio', { name: 'Off' }).waitFor();
    await page.getByRole('radio', { name: 'English' }).click();
    // Back to the start, playing again should a slow machine have reached the end meanwhile.
    await page.keyboard.press('0');
    await ensurePlaying(page);
    await expect.poll(() => cues(page)).toEqual([FIRST]);
    expect(await paused(page)).toBe(false);

    // Paused, the controls stay; the text sits above them, never under them.
    await page.keyboard.press('k');
    await expect.poll(() => paused(page)).toBe(true);
    const gap = async () => {
      const cue = await page.locator('.player-cue').boundingBox();
      const bar = await page.locator('.player-bar').boundingBox();
      return bar!.y - (cue!.y + cue!.height);
    };
    await expect.poll(gap).toBeGreaterThanOrEqual(0);
    const found = await axeScan(page);
    expect(found, describeViolations(found)).toEqual([]);

    await page.keyboard.press('c');
    await expect.poll(() => cues(page)).toEqual([]);
    await page.keyboard.press('c');
    await expect.poll(() => cues(page)).toEqual([FIRST]);
  });

  it('finds the video by a word only its subtitles say, and opens it there', async () => {
    // From the player's own search box: the page that plays stays, so the video is not fetched
    // anew by another page of the browser.
    await page.getByRole('searchbox', { name: 'Search videos' }).fill('xylophone');
    const card = page.getByRole('link', { name: /Night Market/ });
    await card.getByText(`“${SECOND}”`).waitFor();
    await card.click();
    await expect.poll(() => new URL(page.url()).searchParams.get('t')).toBe('9.5');
    await expect.poll(() => video(page).evaluate((v: HTMLVideoElement) => v.currentTime)).toBeGreaterThanOrEqual(9.4);
    // Held inside the line, so that a slow machine cannot play past it before it is seen.
    await video(page).evaluate((v: HTMLVideoElement) => {
      v.pause();
      v.currentTime = 10;
    });
    await expect.poll(() => cues(page)).toEqual([SECOND]);
  });

  it('keeps the choice for the next visit', async () => {
    // A new tab of the same browser, so nothing of the last page's loading is left over.
    await page.close();
    page = await context.newPage();
    await page.goto(`${zv.url}/watch/${id}`);
    await page.getByRole('heading', { name: 'Night Market' }).waitFor();
    await page.getByRole('button', { name: 'Subtitles', exact: true }).click();
    await expect.poll(() => page.getByRole('radio', { name: 'English' }).getAttribute('aria-checked')).toBe('true');
    await page.keyboard.press('Escape');
  });

  it('manages the tracks from the details: a refused file says why, a rename shows in the menu, a delete asks first', async () => {
    await page.getByRole('tab', { name: 'Details' }).click();
    const bad = join(made.dir, 'notes.srt');
    writeFileSync(bad, 'no cues in here');
    await page.getByLabel('Choose a subtitle file').setInputFiles(bad);
    await page.getByRole('alert').filter({ hasText: /subtitle/i }).waitFor();

    await page.getByRole('button', { name: 'Rename subtitles English' }).click();
    await page.getByRole('textbox', { name: 'Subtitle track name' }).fill('English (market)');
    await page.getByRole('button', { name: 'Save subtitle track name' }).click();
    await page.getByRole('button', { name: 'Delete subtitles English (market)' }).waitFor();
    await page.getByRole('button', { name: 'Subtitles', exact: true }).click();
    await page.getByRole('radio', { name: 'English (market)' }).waitFor();
    await page.keyboard.press('Escape');

    await page.getByRole('button', { name: 'Delete subtitles English (market)' }).click();
    const confirm = page.getByRole('dialog', { name: 'Delete subtitles?' });
    await confirm.getByRole('button', { name: 'Delete' }).click();
    await page.getByText('No subtitles yet.').waitFor();
    await expect.poll(() => page.getByRole('button', { name: 'Subtitles', exact: true }).count()).toBe(0);
    expect(await cues(page)).toEqual([]);
  });
});

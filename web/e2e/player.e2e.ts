import type { Browser, BrowserContext, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { axeScan, describeViolations, launch, startZv, type Zv } from './harness';
import { makeVideos, settle, upload, type Made } from './player-fixtures';

// Watching as a person would: play, seek with keys, the watch report reaching the server,
// resuming after a reload, chapters, a clip and a poster made from the player, and the play
// queue surviving a reload.

let zv: Zv;
let browser: Browser;
let context: BrowserContext;
let page: Page;
let made: Made;
let ids: string[] = [];

interface Full {
  id: string;
  title: string;
  status: string;
  play_count: number;
  last_position: number | null;
  heat: number[];
  chapters: Array<{ id: number; start: number; title: string }>;
  clips: Array<{ id: string; title: string; status: string }>;
  poster_at: number | null;
  v: { thumb: number; file: number };
}

const full = (id: string) => zv.api<Full>('GET', `/api/videos/${id}`);
const video = (p: Page) => p.locator('video.player-video');
const currentTime = (p: Page) => video(p).evaluate((v: HTMLVideoElement) => v.currentTime);
const paused = (p: Page) => video(p).evaluate((v: HTMLVideoElement) => v.paused);

// The player tried to start by itself; when the browser refused, a click starts it, as a
// person would.
async function ensurePlaying(p: Page) {
  const box = p.locator('.player[data-autoplay]');
  await expect.poll(() => box.getAttribute('data-autoplay')).not.toBe('pending');
  if (await paused(p)) {
    const start = p.getByRole('button', { name: 'Start playing' });
    if (await start.count()) await start.click();
    else await p.getByRole('button', { name: 'Play', exact: true }).click();
  }
  await expect.poll(() => paused(p)).toBe(false);
}

async function ensurePaused(p: Page) {
  await expect.poll(() => p.locator('.player[data-autoplay]').getAttribute('data-autoplay')).not.toBe('pending');
  if (!(await paused(p))) await p.keyboard.press('k');
  await expect.poll(() => paused(p)).toBe(true);
}

// Waits until the player's clock passes t.
async function playUntil(p: Page, t: number) {
  await video(p).evaluate(
    (v: HTMLVideoElement, at: number) =>
      new Promise<void>((resolve) => {
        const check = () => {
          if (v.currentTime >= at) {
            v.removeEventListener('timeupdate', check);
            resolve();
          }
        };
        v.addEventListener('timeupdate', check);
        check();
      }),
    t,
  );
}

beforeAll(async () => {
  zv = await startZv();
  made = makeVideos(['Harbour Lights', 'Forest Path', 'City Rain'], 20);
  ids = (await upload(zv, made.files)).map((v) => v.id);
  await settle(zv);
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

describe('player journey', () => {
  it('plays and seeks with the keys', async () => {
    await page.goto(`${zv.url}/watch/${ids[0]}`);
    await page.getByRole('heading', { name: 'Harbour Lights' }).waitFor();
    expect(await page.title()).toBe('Harbour Lights · zv');
    await ensurePlaying(page);

    await page.keyboard.press('5');
    await expect.poll(() => currentTime(page)).toBeGreaterThanOrEqual(9.5);
    expect(await currentTime(page)).toBeLessThan(12);
    await page.keyboard.press('ArrowLeft');
    await expect.poll(() => currentTime(page)).toBeLessThan(7);
    await page.keyboard.press('j');
    await expect.poll(() => currentTime(page)).toBeLessThan(1.5);

    await page.keyboard.press('Shift+?');
    await page.getByRole('dialog', { name: 'Keyboard shortcuts' }).waitFor();
    await page.getByRole('row', { name: /Set loop start \/ end/ }).waitFor();
    await page.keyboard.press('Escape');
    await expect.poll(() => page.getByRole('dialog', { name: 'Keyboard shortcuts' }).count()).toBe(0);

    await page.keyboard.press('Shift+>');
    await expect.poll(() => video(page).evaluate((v: HTMLVideoElement) => v.playbackRate)).toBe(1.25);
    await page.keyboard.press('Shift+<');
    await expect.poll(() => video(page).evaluate((v: HTMLVideoElement) => v.playbackRate)).toBe(1);
  });

  it('reports watching: the play, the position and the heatmap reach the server', async () => {
    await ensurePlaying(page);
    await playUntil(page, 6.5);
    // The first five seconds played make a play.
    await expect.poll(async () => (await full(ids[0])).play_count).toBe(1);
    await page.keyboard.press('k');
    await expect.poll(() => paused(page)).toBe(true);
    const at = await currentTime(page);
    await expect.poll(async () => Math.abs(((await full(ids[0])).last_position ?? -99) - at)).toBeLessThan(0.2);
    const f = await full(ids[0]);
    expect(f.heat).toHaveLength(100);
    expect(f.heat.some((h) => h > 0)).toBe(true);
  });

  it('resumes at the last position after a reload, with the heatmap on the timeline', async () => {
    const last = (await full(ids[0])).last_position!;
    await page.reload();
    await page.getByRole('heading', { name: 'Harbour Lights' }).waitFor();
    await expect.poll(() => currentTime(page)).toBeGreaterThanOrEqual(last - 0.5);
    await page.locator('.tl-heat').waitFor();
    await ensurePaused(page);
  });

  it('adds and renames a chapter at the playhead', async () => {
    await page.keyboard.press('3');
    await expect.poll(() => currentTime(page)).toBeGreaterThanOrEqual(5.5);
    await page.getByRole('tab', { name: 'Chapters' }).click();
    await page.getByLabel('New chapter title').fill('Opening');
    await page.getByRole('button', { name: 'Add at playhead' }).click();
    const list = page.getByRole('list', { name: 'Chapters' });
    await list.getByText('Opening').waitFor();
    await page.getByRole('button', { name: 'Rename chapter Opening' }).click();
    await page.getByRole('textbox', { name: 'Chapter title', exact: true }).fill('Harbour at dusk');
    await page.getByRole('button', { name: 'Save chapter title' }).click();
    await list.getByText('Harbour at dusk').waitFor();
    const f = await full(ids[0]);
    expect(f.chapters.map((c) => c.title)).toEqual(['Harbour at dusk']);
    expect(f.chapters[0].start).toBeGreaterThanOrEqual(5.5);
    expect(f.chapters[0].start).toBeLessThan(6.5);
    // Its mark is on the timeline.
    await page.locator('.tl-chapter').first().waitFor();
  });

  it('cuts a clip marked in the player', async () => {
    await page.getByRole('tab', { name: 'Clips' }).click();
    await page.keyboard.press('1');
    await expect.poll(() => currentTime(page)).toBeLessThan(2.5);
    await page.getByRole('button', { name: 'Mark in' }).click();
    await page.keyboard.press('4');
    await expect.poll(() => currentTime(page)).toBeGreaterThanOrEqual(7.5);
    await page.getByRole('button', { name: 'Mark out' }).click();
    await page.getByLabel('Clip title').fill('Harbour highlight');
    await page.getByRole('button', { name: 'Create clip' }).click();
    await page.getByRole('list', { name: 'Clips' }).getByText('Harbour highlight').waitFor();
    await expect.poll(async () => (await full(ids[0])).clips.map((c) => c.title)).toEqual(['Harbour highlight']);
    await settle(zv);
    const clip = (await full(ids[0])).clips[0];
    expect(clip.status).toBe('ready');
  });

  it('sets the poster from the current frame', async () => {
    const before = await full(ids[0]);
    await page.getByRole('tab', { name: 'Poster' }).click();
    await page.keyboard.press('5');
    await expect.poll(() => currentTime(page)).toBeGreaterThanOrEqual(9.5);
    const at = await currentTime(page);
    await page.getByRole('button', { name: 'Use current frame' }).click();
    await page.getByText(/Poster set from the frame at/).waitFor();
    await settle(zv);
    const after = await full(ids[0]);
    expect(after.poster_at).toBeCloseTo(at, 1);
    expect(after.v.thumb).toBeGreaterThan(before.v.thumb);
    // The new poster reaches the open page through the event stream.
    await page.getByText(/The poster is the frame at 0:1\d/).waitFor();
  });

  it('skips a known intro', async () => {
    await zv.api('PATCH', `/api/videos/${ids[0]}`, { intro_end: 4 });
    await page.keyboard.press('0');
    await expect.poll(() => currentTime(page)).toBeLessThan(1);
    // The new intro end arrives with the video's event; the button offers the skip.
    await page.getByRole('button', { name: 'Skip intro' }).click();
    await expect.poll(() => currentTime(page)).toBeGreaterThanOrEqual(4);
    await expect.poll(() => page.getByRole('button', { name: 'Skip intro' }).count()).toBe(0);
  });

  it('has no serious accessibility findings on the player', async () => {
    const found = await axeScan(page);
    expect(found, describeViolations(found)).toEqual([]);
  });

  it('keeps the queue with its position, shuffle and repeat across a reload', async () => {
    // Build a queue of the three videos from the player.
    // The bootstrap carries the stored queue as it was saved.
    const storedQueue = async () => (await zv.api<{ queue: { ids: string[]; index: number } | null }>('GET', '/api/bootstrap')).queue;
    await page.getByRole('button', { name: 'Add to queue' }).click();
    await expect.poll(async () => (await storedQueue())?.ids).toEqual([ids[0]]);
    for (const [i, id] of ids.slice(1).entries()) {
      await page.goto(`${zv.url}/watch/${id}`);
      await page.getByRole('button', { name: 'Add to queue' }).click();
      await expect.poll(async () => (await storedQueue())?.ids).toEqual(ids.slice(0, i + 2));
    }
    await page.getByRole('tab', { name: 'Queue' }).click();
    const queue = page.getByRole('list', { name: 'Queue' });
    await expect.poll(() => queue.getByRole('listitem').count()).toBe(3);
    await queue.getByRole('button', { name: /^Forest Path/ }).click();
    await page.getByRole('heading', { name: 'Forest Path' }).waitFor();
    await page.getByText('2 / 3').waitFor();

    await page.getByRole('button', { name: 'Shuffle' }).click();
    await page.getByRole('button', { name: 'Repeat: off' }).click();
    await page.getByRole('button', { name: 'Repeat: all' }).waitFor();
    await expect.poll(storedQueue).toMatchObject({ index: 1, shuffle: true, repeat: 'all' });

    await page.reload();
    await page.getByRole('heading', { name: 'Forest Path' }).waitFor();
    await page.getByText('2 / 3').waitFor();
    expect(await page.getByRole('button', { name: 'Shuffle' }).getAttribute('aria-pressed')).toBe('true');
    await page.getByRole('button', { name: 'Repeat: all' }).waitFor();

    // Next and previous follow the queue; at the start, "all" wraps to the end.
    await page.keyboard.press('Shift+P');
    await page.getByRole('heading', { name: 'Harbour Lights' }).waitFor();
    await page.getByText('1 / 3').waitFor();
    await page.getByRole('button', { name: 'Previous video' }).click();
    await page.getByText('3 / 3').waitFor();
    await expect.poll(async () => (await storedQueue())?.index).toBe(2);
  });
});

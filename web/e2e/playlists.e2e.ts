import type { Browser, BrowserContext, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { axeScan, describeViolations, launch, startZv, type Zv } from './harness';
import { makeVideos, settle, upload, type Made } from './player-fixtures';

// Organising and playing playlists: one built from the player, reordered by dragging and
// from its menus, played to its end through the up-next countdown; smart playlists.

let zv: Zv;
let browser: Browser;
let context: BrowserContext;
let page: Page;
let made: Made;
let ids: string[] = [];
const TITLES = ['Alpine Lake', 'Desert Road', 'Night Market'];

interface PlaylistBody {
  id: string;
  name: string;
  description: string;
  pinned: boolean;
  items: Array<{ item_id: number; video: { id: string; title: string } }>;
}

const itemTitles = (p: Page) => p.getByRole('list', { name: 'Videos in this playlist' }).locator('.pl-item-title').allInnerTexts();
const storedQueue = async () => (await zv.api<{ queue: { ids: string[]; index: number; playlist_id: string | null } | null }>('GET', '/api/bootstrap')).queue;

beforeAll(async () => {
  zv = await startZv();
  made = makeVideos(TITLES, 3);
  ids = (await upload(zv, made.files)).map((v) => v.id);
  await settle(zv);
  browser = await launch();
  context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  context.setDefaultTimeout(60_000);
  // A short countdown before the next video; set once, as a person would in the settings.
  await context.addInitScript(() => {
    if (!localStorage.getItem('zv:prefs')) {
      localStorage.setItem('zv:prefs', JSON.stringify({ state: { nextCountdown: 1 }, version: 0 }));
    }
  });
  page = await context.newPage();
});

afterAll(async () => {
  await browser?.close();
  await zv?.dispose();
  made?.dispose();
});

describe('playlists journey', () => {
  let pid = '';

  it('starts empty and creates a playlist', async () => {
    await page.goto(`${zv.url}/playlists`);
    await page.getByRole('heading', { name: 'No playlists yet' }).waitFor();
    expect(await page.title()).toBe('Playlists · zv');
    await page.getByRole('button', { name: 'New playlist' }).click();
    await page.getByRole('dialog', { name: 'New playlist' }).getByLabel('Name').fill('Road trip');
    await page.getByRole('button', { name: 'Create' }).click();
    await page.getByRole('heading', { name: 'Road trip' }).waitFor();
    await page.getByRole('heading', { name: 'This playlist is empty' }).waitFor();
    pid = page.url().split('/playlists/')[1];
    expect(pid).toHaveLength(11);
  });

  it('adds videos from the player', async () => {
    for (const id of ids) {
      await page.goto(`${zv.url}/watch/${id}`);
      await page.getByRole('button', { name: 'Add to playlist' }).click();
      await page.getByRole('menuitem', { name: 'Road trip' }).click();
      await page.getByText('Added to Road trip').first().waitFor();
    }
    const p = await zv.api<PlaylistBody>('GET', `/api/playlists/${pid}`);
    expect(p.items.map((it) => it.video.id)).toEqual(ids);
  });

  it('reorders by dragging and from the item menu', async () => {
    await page.goto(`${zv.url}/playlists/${pid}`);
    await expect.poll(() => itemTitles(page)).toEqual(TITLES);

    // Drag the last video above the first.
    const handle = page.getByRole('button', { name: /^Reorder Night Market/ });
    const first = page.locator('[data-item]').first();
    const from = (await handle.boundingBox())!;
    const to = (await first.boundingBox())!;
    await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2);
    await page.mouse.down();
    await page.mouse.move(from.x + from.width / 2, to.y + to.height / 2, { steps: 8 });
    await page.mouse.move(from.x + from.width / 2, to.y + 2, { steps: 4 });
    await page.mouse.up();
    await expect.poll(() => itemTitles(page)).toEqual(['Night Market', 'Alpine Lake', 'Desert Road']);
    await expect
      .poll(async () => (await zv.api<PlaylistBody>('GET', `/api/playlists/${pid}`)).items.map((it) => it.video.title))
      .toEqual(['Night Market', 'Alpine Lake', 'Desert Road']);

    // The keyboard moves an item too.
    await page.getByRole('button', { name: /^Reorder Desert Road/ }).focus();
    await page.keyboard.press('ArrowUp');
    await expect.poll(() => itemTitles(page)).toEqual(['Night Market', 'Desert Road', 'Alpine Lake']);

    await page.getByRole('button', { name: 'More for Night Market' }).click();
    await page.getByRole('menuitem', { name: 'Move to bottom' }).click();
    await expect.poll(() => itemTitles(page)).toEqual(['Desert Road', 'Alpine Lake', 'Night Market']);
    await page.getByRole('button', { name: 'More for Alpine Lake' }).click();
    await page.getByRole('menuitem', { name: 'Move to top' }).click();
    await expect.poll(() => itemTitles(page)).toEqual(['Alpine Lake', 'Desert Road', 'Night Market']);

    // A reload shows the server's order.
    await page.reload();
    await expect.poll(() => itemTitles(page)).toEqual(['Alpine Lake', 'Desert Road', 'Night Market']);
  });

  it('edits the description', async () => {
    await page.getByRole('button', { name: 'Edit description' }).click();
    await page.getByLabel('Description').fill('Scenes from the drive');
    await page.getByRole('button', { name: 'Save', exact: true }).click();
    await page.getByText('Scenes from the drive').waitFor();
    expect((await zv.api<PlaylistBody>('GET', `/api/playlists/${pid}`)).description).toBe('Scenes from the drive');
  });

  it('has no serious accessibility findings on a playlist', async () => {
    const found = await axeScan(page);
    expect(found, describeViolations(found)).toEqual([]);
  });

  it('plays to its end, moving on after the countdown', async () => {
    await page.getByRole('button', { name: 'Play all' }).click();
    await page.getByRole('heading', { name: 'Alpine Lake' }).waitFor();
    await expect.poll(storedQueue).toMatchObject({ ids: [ids[0], ids[1], ids[2]], index: 0, playlist_id: pid });
    const box = page.locator('.player[data-autoplay]');
    await expect.poll(() => box.getAttribute('data-autoplay')).not.toBe('pending');
    const start = page.getByRole('button', { name: 'Start playing' });
    if (await start.count()) await start.click();

    // Each end shows the next video with its countdown, then plays it.
    for (const next of ['Desert Road', 'Night Market']) {
      const up = page.getByRole('dialog', { name: 'Up next' });
      await up.getByText(next).waitFor();
      await up.getByText(/Up next in \d s/).waitFor();
      await page.getByRole('heading', { name: next }).waitFor();
    }
    // The last one ends the queue: no more up next.
    await page.locator('video.player-video').evaluate(
      (v: HTMLVideoElement) => new Promise((r) => (v.ended ? r(null) : v.addEventListener('ended', () => r(null), { once: true }))),
    );
    expect(await page.getByRole('dialog', { name: 'Up next' }).count()).toBe(0);
    await expect.poll(async () => (await storedQueue())?.index).toBe(2);
    // The last video was watched to its end: its position is there.
    await expect.poll(async () => (await zv.api<{ last_position: number | null }>('GET', `/api/videos/${ids[2]}`)).last_position).toBeGreaterThan(2);
  });

  it('renames, pins and deletes from the list', async () => {
    await page.goto(`${zv.url}/playlists`);
    await page.getByRole('button', { name: 'More for Road trip' }).click();
    await page.getByRole('menuitem', { name: 'Rename' }).click();
    await page.getByRole('dialog', { name: 'Rename playlist' }).getByLabel('Name').fill('Summer road trip');
    await page.getByRole('button', { name: 'Rename', exact: true }).click();
    await page.getByText('Summer road trip').waitFor();

    // Pinning toggles, whichever way the server created it.
    const pinnedBefore = (await zv.api<PlaylistBody>('GET', `/api/playlists/${pid}`)).pinned;
    const pinned = page.getByRole('list', { name: 'Playlists' }).getByLabel('Pinned');
    await expect.poll(() => pinned.count()).toBe(pinnedBefore ? 1 : 0);
    await page.getByRole('button', { name: 'More for Summer road trip' }).click();
    await page.getByRole('menuitem', { name: pinnedBefore ? 'Unpin from the top bar' : 'Pin to the top bar' }).click();
    await expect.poll(async () => (await zv.api<PlaylistBody>('GET', `/api/playlists/${pid}`)).pinned).toBe(!pinnedBefore);
    await expect.poll(() => pinned.count()).toBe(pinnedBefore ? 0 : 1);

    const found = await axeScan(page);
    expect(found, describeViolations(found)).toEqual([]);

    await page.getByRole('button', { name: 'More for Summer road trip' }).click();
    await page.getByRole('menuitem', { name: 'Delete' }).click();
    await page.getByRole('dialog', { name: 'Delete playlist' }).getByRole('button', { name: 'Delete' }).click();
    await page.getByRole('heading', { name: 'No playlists yet' }).waitFor();
    expect(await zv.api<unknown[]>('GET', '/api/playlists')).toEqual([]);
  });

  it('plays a smart playlist and opens it in the library', async () => {
    await zv.api('POST', '/api/searches', { name: 'Short scenes', query: { max_duration: 60, sort: 'title', order: 'asc' } });
    await page.getByRole('list', { name: 'Smart playlists' }).getByText('Short scenes').waitFor();
    await page.getByRole('button', { name: 'Play Short scenes' }).click();
    await page.getByRole('heading', { name: 'Alpine Lake' }).waitFor();
    await expect.poll(async () => (await storedQueue())?.ids).toEqual(ids);

    await page.goto(`${zv.url}/playlists`);
    await page.getByRole('link', { name: /Short scenes/ }).click();
    await expect.poll(() => new URL(page.url()).search).toContain('max_duration=60');
  });
});

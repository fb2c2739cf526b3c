import { join } from 'node:path';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest';
import { axeScan, describeViolations, launch, startZv, type Zv } from './harness';

// Getting around on a phone (a tab bar, a "More" sheet and a full-width search) and at desktop
// size, and the upload panel getting out of the way once the uploads are done.

const fixtures = inject('fixtures');
const file = (name: string) => join(fixtures, name);

let zv: Zv;
let browser: Browser;

const PHONE = { viewport: { width: 390, height: 844 }, hasTouch: true, isMobile: true };
const DESKTOP = { viewport: { width: 1440, height: 900 } };

async function open(options: object): Promise<{ context: BrowserContext; page: Page }> {
  const context = await browser.newContext(options);
  context.setDefaultTimeout(60_000);
  return { context, page: await context.newPage() };
}

// Whether the element's box lies wholly inside the window.
const inView = (sel: ReturnType<Page['locator']>) =>
  sel.evaluate((el) => {
    const r = el.getBoundingClientRect();
    return r.width > 0 && r.left >= 0 && r.top >= 0 && r.right <= window.innerWidth && r.bottom <= window.innerHeight;
  });

beforeAll(async () => {
  zv = await startZv();
  browser = await launch();
});

afterAll(async () => {
  await browser?.close();
  await zv?.dispose();
});

describe('finding the way around', () => {
  it('reaches every place from a phone through the tab bar and "More"', async () => {
    const { context, page } = await open(PHONE);
    await page.goto(zv.url);
    await page.getByRole('heading', { name: 'Your library is empty' }).waitFor();
    const tabs = page.getByRole('navigation', { name: 'Main' });
    for (const name of ['Library', 'Home', 'Playlists']) {
      const link = tabs.getByRole('link', { name });
      expect(await inView(link), name).toBe(true);
      expect((await link.boundingBox())!.height).toBeGreaterThanOrEqual(48);
    }
    const more = tabs.getByRole('button', { name: 'More' });
    expect((await more.boundingBox())!.height).toBeGreaterThanOrEqual(48);

    for (const [name, heading] of [
      ['Jobs', 'Job queue'],
      ['Import', 'Import from this computer'],
      ['Trash', 'Trash'],
    ] as const) {
      await more.tap();
      const sheet = page.getByRole('dialog', { name: 'More' });
      const link = sheet.getByRole('link', { name });
      expect(await inView(link), name).toBe(true);
      expect((await link.boundingBox())!.height).toBeGreaterThanOrEqual(48);
      await link.tap();
      await page.getByRole('heading', { name: heading, level: 1 }).waitFor();
      await expect.poll(() => sheet.count()).toBe(0);
    }

    // The search opens across the whole width.
    await page.getByRole('button', { name: 'Search' }).tap();
    const search = page.getByRole('searchbox', { name: 'Search videos' });
    await expect.poll(async () => (await search.boundingBox())?.width ?? 0).toBeGreaterThanOrEqual(300);
    await search.fill('ocean');
    await expect.poll(() => new URL(page.url()).searchParams.get('q')).toBe('ocean');

    const v = await axeScan(page);
    expect(v, describeViolations(v)).toEqual([]);
    await context.close();
  });

  it('keeps every place in the top bar at desktop size', async () => {
    const { context, page } = await open(DESKTOP);
    await page.goto(zv.url);
    await page.getByRole('heading', { name: 'Your library is empty' }).waitFor();
    const nav = page.getByRole('navigation', { name: 'Main' });
    for (const name of ['Library', 'Home', 'Playlists', 'Jobs', 'Import', 'Trash']) {
      expect(await inView(nav.getByRole('link', { name })), name).toBe(true);
    }
    expect(await page.getByRole('button', { name: 'More' }).count()).toBe(0);
    await context.close();
  });
});

describe('the upload panel', () => {
  for (const [label, options] of [['desktop', DESKTOP], ['phone', PHONE]] as const) {
    it(`folds away after the uploads end on a ${label}, unless a file needs a look`, async () => {
      const { context, page } = await open(options);
      await page.clock.install();
      await page.goto(zv.url);
      await page.getByRole('heading', { level: 1 }).first().waitFor();
      const panel = page.getByRole('region', { name: 'Uploads' });

      const name = label === 'phone' ? 'Mountain Trail.mp4' : 'Ocean Waves.mp4';
      await page.getByLabel('Choose videos to upload').setInputFiles(file(name));
      await panel.getByText('Uploaded', { exact: true }).waitFor();
      await page.clock.fastForward(6_000);
      await expect.poll(() => panel.getByRole('list').count()).toBe(0);
      // What is left is a small indicator that opens the list again.
      const indicator = page.getByRole('button', { name: /^Uploads: 1 done/ });
      const box = (await indicator.boundingBox())!;
      expect(box.height * box.width).toBeLessThan(100 * 60);
      await indicator.click();
      await panel.getByText(name).waitFor();

      // A duplicate keeps the panel open.
      await page.getByLabel('Choose videos to upload').setInputFiles(file(name));
      await panel.getByText('Already in the library').waitFor();
      await page.clock.fastForward(6_000);
      await panel.getByText('Already in the library').waitFor();
      await panel.getByRole('button', { name: 'Close uploads' }).click();
      await expect.poll(() => panel.count()).toBe(0);
      await context.close();
    });
  }
});

import { join } from 'node:path';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest';
import { axeScan, describeViolations, launch, startZv, type Zv } from './harness';

// One library, walked through as a person would: first visit, uploads, finding videos,
// bulk changes, appearance across tabs, and the server going away and coming back.

const fixtures = inject('fixtures');
const file = (name: string) => join(fixtures, name);

let zv: Zv;
let browser: Browser;
let context: BrowserContext;
let page: Page;
const cspErrors: string[] = [];

function watchConsole(p: Page) {
  p.on('console', (m) => {
    if (/Content Security Policy/i.test(m.text())) cspErrors.push(m.text());
  });
}

async function newPage(): Promise<Page> {
  const p = await context.newPage();
  watchConsole(p);
  return p;
}

const cards = (p: Page) => p.locator('article[data-id]');
const cardTitles = (p: Page) => p.locator('article[data-id] .card-title').allInnerTexts();

// Both uploaded videos have been processed: no card is still waiting for its thumbnail.
async function waitUntilReady(p: Page, count: number) {
  await p.locator('article[data-id] img.thumb-img.is-loaded').nth(count - 1).waitFor({ timeout: 90_000 });
  await expect.poll(() => p.locator('article[data-id] .badge-status').count(), { timeout: 90_000 }).toBe(0);
}

beforeAll(async () => {
  zv = await startZv();
  browser = await launch();
  context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  // The machines that run this are small and shared: be patient, never sleep.
  context.setDefaultTimeout(60_000);
  page = await newPage();
});

afterAll(async () => {
  await browser?.close();
  await zv?.dispose();
});

describe('library journey', () => {
  it('first load shows the empty library', async () => {
    await page.goto(zv.url);
    await page.getByRole('heading', { name: 'Your library is empty' }).waitFor();
    expect(await page.title()).toBe('Library · zv');
    expect(cspErrors).toEqual([]);
  });

  it('uploads videos, skips a text file and a duplicate, and shows them ready live', async () => {
    await page.getByLabel('Choose videos to upload').setInputFiles(file('Ocean Waves.mp4'));
    await page.getByText('Uploaded 1 video', { exact: true }).waitFor();
    await cards(page).first().waitFor();

    await page
      .getByLabel('Choose videos to upload')
      .setInputFiles([file('Mountain Trail.mp4'), file('Ocean Waves copy.mp4'), file('notes.txt')]);
    await page.getByText('notes.txt is not a video and was skipped').waitFor();
    await page.getByText('Already in the library').waitFor();
    await page.getByText('Uploaded 1 video · 1 duplicate skipped').waitFor();

    // No reload: the event stream brings the new card and its processed state.
    await expect.poll(() => cards(page).count(), { timeout: 30_000 }).toBe(2);
    await waitUntilReady(page, 2);
    const { total } = await zv.api<{ total: number }>('GET', '/api/videos');
    expect(total).toBe(2);
  });

  it('filters, searches and sorts, and the address brings the view back', async () => {
    await page.getByRole('button', { name: 'Close uploads' }).click();
    await page.getByLabel('Sort by').selectOption('title');
    await expect.poll(() => cardTitles(page)).toEqual(['Mountain Trail', 'Ocean Waves']);
    await page.getByRole('button', { name: 'Ascending order' }).click();
    await expect.poll(() => cardTitles(page)).toEqual(['Ocean Waves', 'Mountain Trail']);
    expect(new URL(page.url()).searchParams.get('order')).toBe('desc');

    await page.getByRole('searchbox', { name: 'Search videos' }).fill('ocean');
    await expect.poll(() => cardTitles(page)).toEqual(['Ocean Waves']);
    await page.getByRole('button', { name: 'Filters' }).click();
    await page.getByLabel('Resolution').selectOption('sd');
    await expect.poll(() => new URL(page.url()).searchParams.get('res')).toBe('sd');

    const address = page.url();
    await page.reload();
    await expect.poll(() => cardTitles(page)).toEqual(['Ocean Waves']);
    expect(page.url()).toBe(address);
    expect(await page.getByRole('searchbox', { name: 'Search videos' }).inputValue()).toBe('ocean');
    expect(await page.getByLabel('Sort by').inputValue()).toBe('title');

    await page.getByRole('button', { name: 'Clear search' }).click();
    await expect.poll(() => cards(page).count()).toBe(2);
  });

  it('favourites and trashes a selection', async () => {
    await page.goto(zv.url);
    await expect.poll(() => cards(page).count()).toBe(2);
    const checks = page.getByRole('checkbox', { name: /^Select / });
    await checks.first().click();
    await checks.nth(1).click({ modifiers: ['Shift'] });
    await page.getByText('2 selected').waitFor();
    await page.getByRole('toolbar', { name: 'Selected videos' }).getByRole('button', { name: 'Favourite', exact: true }).click();
    await page.getByText('Added 2 videos to favourites').waitFor();
    await page.getByRole('button', { name: 'Favourites' }).click();
    await expect.poll(() => cards(page).count()).toBe(2);
    expect((await zv.api<{ total: number }>('GET', '/api/videos?favorite=1')).total).toBe(2);

    // A new view starts with nothing selected.
    expect(await page.getByRole('toolbar', { name: 'Selected videos' }).count()).toBe(0);
    await page.getByRole('checkbox', { name: 'Select Mountain Trail' }).click();
    await page.getByRole('toolbar', { name: 'Selected videos' }).getByRole('button', { name: 'Trash' }).click();
    await page.getByText('Moved 1 video to the trash').waitFor();
    await expect.poll(() => cardTitles(page)).toEqual(['Ocean Waves']);
    expect((await zv.api<{ total: number }>('GET', '/api/videos?trash=1')).total).toBe(1);
  });

  it('shows the home sections', async () => {
    await page.getByRole('link', { name: 'Home' }).click();
    await page.getByRole('heading', { name: 'Favourites' }).waitFor();
    await page.getByRole('heading', { name: 'Recently added' }).waitFor();
    expect(await page.title()).toBe('Home · zv');
  });

  it('has no serious accessibility findings on Library and Home', async () => {
    await page.goto(`${zv.url}/home`);
    await page.getByRole('heading', { name: 'Recently added' }).waitFor();
    await page.locator('article[data-id]').first().waitFor();
    const home = await axeScan(page);
    expect(home, describeViolations(home)).toEqual([]);

    await page.goto(zv.url);
    await cards(page).first().waitFor();
    await page.getByRole('button', { name: 'Filters' }).click();
    const library = await axeScan(page);
    expect(library, describeViolations(library)).toEqual([]);

    await page.getByRole('button', { name: 'List', exact: true }).click();
    await page.getByRole('table').waitFor();
    const list = await axeScan(page);
    expect(list, describeViolations(list)).toEqual([]);
    await page.getByRole('button', { name: 'Grid', exact: true }).click();
  });

  it('carries theme and accent to a second tab', async () => {
    const second = await newPage();
    await second.goto(zv.url);
    await cards(second).first().waitFor();
    await page.bringToFront();
    await page.getByRole('button', { name: 'Appearance' }).click();
    await page.getByRole('radio', { name: 'Rose' }).click();
    await page.getByRole('radio', { name: 'Light' }).click();
    await second.waitForFunction(() => document.documentElement.dataset.accent === 'rose');
    await second.waitForFunction(() => document.documentElement.className === 'theme-light');
    // A fresh page applies them before its first paint.
    const third = await newPage();
    await third.goto(zv.url);
    expect(await third.evaluate(() => [document.documentElement.className, document.documentElement.dataset.accent])).toEqual(['theme-light', 'rose']);
    await second.close();
    await third.close();
    expect(cspErrors).toEqual([]);
  });

  it("shows Can't reach zv while the server is down and recovers", async () => {
    await page.goto(zv.url);
    await cards(page).first().waitFor();
    await zv.stop();
    await page.getByRole('heading', { name: "Can't reach zv" }).waitFor({ timeout: 30_000 });
    await zv.start();
    await page.getByRole('heading', { name: "Can't reach zv" }).waitFor({ state: 'detached', timeout: 30_000 });
    await cards(page).first().waitFor();
    expect(await cardTitles(page)).toEqual(['Ocean Waves']);
  });
});

import type { Browser, BrowserContext, Page, Route } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launch, startZv, type Zv } from './harness';

// A library far longer than a window, in both paging modes and both views: only what the
// window shows is drawn, and selection, keys and coming back from the player work across what
// is not drawn. The real server serves the client; its answers to the list are stood in for by
// a long made-up one (processing thousands of videos here would take far too long).

const TOTAL = 5000;
const title = (i: number) => `Video ${String(i + 1).padStart(5, '0')}`;

function record(i: number) {
  return {
    id: `long${String(i).padStart(7, '0')}`,
    kind: 'video',
    parent_id: null,
    title: title(i),
    duration: 60 + i,
    width: 1280,
    height: 720,
    size: 1_000_000,
    status: 'ready',
    error: null,
    attention: false,
    compatible: true,
    favorite: false,
    watch_later: false,
    category_id: null,
    tag_ids: [],
    created_at: 1_700_000_000_000 - i * 1000,
    updated_at: 1_700_000_000_000,
    deleted_at: null,
    play_count: 0,
    last_watched_at: null,
    last_position: null,
    lqip: null,
    v: { file: 0, thumb: 0, preview: 0, sprite: 0 },
    encrypted: false,
    locked: false,
  };
}

async function longList(route: Route) {
  const u = new URL(route.request().url());
  const offset = Number(u.searchParams.get('offset') ?? 0);
  const limit = Number(u.searchParams.get('limit') ?? 60);
  const items = [];
  for (let i = offset; i < Math.min(TOTAL, offset + limit); i++) items.push(record(i));
  await route.fulfill({ contentType: 'application/json', body: JSON.stringify({ items, total: TOTAL }) });
}

let zv: Zv;
let browser: Browser;

beforeAll(async () => {
  zv = await startZv();
  browser = await launch();
});

afterAll(async () => {
  await browser?.close();
  await zv?.dispose();
});

async function open(prefs: Record<string, unknown>): Promise<{ context: BrowserContext; page: Page }> {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  context.setDefaultTimeout(60_000);
  await context.addInitScript((state) => {
    if (!sessionStorage.getItem('prefs-set')) {
      localStorage.setItem('zv:prefs', JSON.stringify({ state, version: 0 }));
      sessionStorage.setItem('prefs-set', '1');
    }
  }, prefs);
  await context.route((u) => u.pathname === '/api/videos', longList);
  const page = await context.newPage();
  await page.goto(zv.url);
  await page.getByText(title(0), { exact: true }).waitFor();
  return { context, page };
}

const drawn = (p: Page) => p.locator('article[data-id], tbody tr[data-id]').count();
const selectedCount = (p: Page) => p.getByRole('toolbar', { name: 'Selected videos' }).getByText(/^\d+ selected$/).innerText();

// Scrolls to the end until the card with this title is loaded and drawn.
async function scrollTo(p: Page, name: string) {
  await expect
    .poll(async () => {
      await p.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight));
      return p.getByText(name, { exact: true }).count();
    })
    .toBeGreaterThan(0);
}

describe('a long library', () => {
  it('scrolls endlessly drawing only the rows in view, and a shift-click selects what is not drawn', async () => {
    const { context, page } = await open({ paging: 'scroll' });
    expect(await drawn(page)).toBeLessThan(60);
    await scrollTo(page, title(599));
    // 600 cards loaded, a few rows drawn.
    expect(await drawn(page)).toBeLessThan(80);
    expect(await page.locator('article[data-id]').first().innerText()).not.toContain(title(0));

    await page.evaluate(() => window.scrollTo(0, 0));
    await page.getByRole('checkbox', { name: `Select ${title(2)}` }).click();
    await expect.poll(() => selectedCount(page)).toBe('1 selected');
    await page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight / 2));
    const far = page.getByRole('article').filter({ hasText: /Video 00[2-3]\d\d/ }).last();
    const farTitle = await far.locator('.card-title').innerText();
    const n = Number(farTitle.slice(6));
    expect(await page.getByText(title(2), { exact: true }).count()).toBe(0);
    await far.getByRole('checkbox').click({ modifiers: ['Shift'] });
    await expect.poll(() => selectedCount(page)).toBe(`${n - 2} selected`);

    // Select all takes every loaded video, drawn or not.
    await page.keyboard.press('Escape');
    await page.keyboard.press('Control+a');
    await expect.poll(async () => Number((await selectedCount(page)).split(' ')[0])).toBeGreaterThanOrEqual(600);
    await context.close();
  });

  it('moves with the keys to cards not drawn, and comes back from the player to the same card', async () => {
    const { context, page } = await open({ paging: 'pages', pageSize: 200 });
    await page.getByRole('link', { name: new RegExp(`^${title(0)}`) }).focus();
    await page.keyboard.press('End');
    await expect.poll(() => page.evaluate(() => document.activeElement?.closest('[data-id]')?.querySelector('.card-title')?.textContent)).toBe(title(199));
    expect(await drawn(page)).toBeLessThan(80);
    for (let i = 0; i < 3; i++) await page.keyboard.press('ArrowUp');
    const focused = await page.evaluate(() => document.activeElement?.closest('[data-id]')?.getAttribute('data-id'));
    const y = await page.evaluate(() => window.scrollY);
    expect(y).toBeGreaterThan(2000);

    await page.keyboard.press('Enter');
    await page.waitForURL(/\/watch\//);
    await page.goBack();
    await expect.poll(() => page.evaluate(() => document.activeElement?.closest('[data-id]')?.getAttribute('data-id'))).toBe(focused);
    expect(Math.abs((await page.evaluate(() => window.scrollY)) - y)).toBeLessThan(2);
    await page.keyboard.press('Home');
    await expect.poll(() => page.evaluate(() => document.activeElement?.closest('[data-id]')?.querySelector('.card-title')?.textContent)).toBe(title(0));
    await context.close();
  });

  it('draws only the rows in view in the list view too', async () => {
    const { context, page } = await open({ paging: 'pages', pageSize: 200, libraryView: 'list' });
    expect(await drawn(page)).toBeLessThan(60);
    await page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight));
    await page.getByText(title(199), { exact: true }).waitFor();
    expect(await drawn(page)).toBeLessThan(60);
    await page.getByRole('checkbox', { name: `Select ${title(199)}` }).click();
    await page.evaluate(() => window.scrollTo(0, 0));
    await page.getByRole('checkbox', { name: `Select ${title(0)}` }).click({ modifiers: ['Shift'] });
    await expect.poll(() => selectedCount(page)).toBe('200 selected');
    await context.close();
  });
});

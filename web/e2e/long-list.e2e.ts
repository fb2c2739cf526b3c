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

const activeCard = (p: Page) => p.evaluate(() => document.activeElement?.closest('[data-id]')?.getAttribute('data-id'));
const drawn = (p: Page) => p.locator('article[data-id], tbody tr[data-id]').count();
const selectedCount = (p: Page) => p.getByRole('toolbar', { name: 'Selected videos' }).getByText(/^\d+ selected$/).innerText();

// Scrolls to the end until at least n cards are loaded. Read from the last card drawn at the
// end, not by looking for one title: pages go on loading while the window stays at the end, so a
// given card may be drawn only between two looks.
async function scrollUntilLoaded(p: Page, n: number) {
  await expect
    .poll(async () => {
      await p.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight));
      return p.evaluate(() => Math.max(0, ...Array.from(document.querySelectorAll<HTMLElement>('[data-pos]'), (e) => Number(e.dataset.pos) + 1)));
    })
    .toBeGreaterThanOrEqual(n);
}

describe('a long library', () => {
  it('scrolls endlessly drawing only the rows in view, and a shift-click selects what is not drawn', async () => {
    const { context, page } = await open({ paging: 'scroll' });
    expect(await drawn(page)).toBeLessThan(60);
    await scrollUntilLoaded(page, 600);
    // 600 cards loaded, a few rows drawn.
    expect(await drawn(page)).toBeLessThan(80);
    expect(await page.locator('article[data-id]').first().innerText()).not.toContain(title(0));

    // Pages still on their way when the last look at the end was taken may arrive after the
    // scroll back: the top rows are looked for until they are drawn.
    const third = page.getByRole('checkbox', { name: `Select ${title(2)}` });
    await expect
      .poll(async () => {
        await page.evaluate(() => window.scrollTo(0, 0));
        return third.count();
      })
      .toBeGreaterThan(0);
    await third.click();
    await expect.poll(() => selectedCount(page)).toBe('1 selected');
    await page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight / 2));
    await expect.poll(() => page.getByText(title(2), { exact: true }).count()).toBe(0);
    const farTitle = await page.locator('article[data-id] .card-title').last().innerText();
    const n = Number(farTitle.slice(6));
    expect(n).toBeGreaterThan(100);
    await page.getByRole('checkbox', { name: `Select ${farTitle}` }).click({ modifiers: ['Shift'] });
    await expect.poll(() => selectedCount(page)).toBe(`${n - 2} selected`);

    // Select all takes every loaded video, drawn or not.
    await page.keyboard.press('Escape');
    await page.keyboard.press('Control+a');
    await expect.poll(async () => Number((await selectedCount(page)).split(' ')[0])).toBeGreaterThanOrEqual(600);
    await context.close();
  });

  // Coming back is a new list when the player had arrived, and the same list shown again when
  // it had not (its code is held here until the end).
  it.each([
    ['once the player has loaded', false],
    ['before the player has loaded', true],
  ])('moves with the keys to cards not drawn, and comes back %s to the same card', async (_, hold) => {
    const { context, page } = await open({ paging: 'pages', pageSize: 200 });
    const held: Route[] = [];
    if (hold) await page.route(/\/assets\/Watch-[^/]*\.js$/, (r) => void held.push(r));
    await page.getByRole('link', { name: new RegExp(`^${title(0)}`) }).focus();
    await page.keyboard.press('End');
    await expect.poll(() => page.evaluate(() => document.activeElement?.closest('[data-id]')?.querySelector('.card-title')?.textContent)).toBe(title(199));
    expect(await drawn(page)).toBeLessThan(80);
    // Each move lands before the next key (a card not drawn yet is focused once it is).
    let focused = await activeCard(page);
    for (let i = 0; i < 3; i++) {
      const from = focused;
      await page.keyboard.press('ArrowUp');
      await expect.poll(() => activeCard(page)).not.toBe(from);
      focused = await activeCard(page);
    }
    const y = await page.evaluate(() => window.scrollY);
    expect(y).toBeGreaterThan(2000);

    await page.keyboard.press('Enter');
    await page.waitForURL(/\/watch\//);
    // The player's screen is waiting for its code, the list hidden under it; or it replaced the list.
    if (hold) await page.locator('.screen-loading').waitFor();
    else await page.getByRole('list', { name: 'Videos' }).waitFor({ state: 'detached' });
    await page.goBack();
    await expect.poll(() => activeCard(page)).toBe(focused);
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

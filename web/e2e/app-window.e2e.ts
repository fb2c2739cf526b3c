import type { Browser, BrowserContext, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { axeScan, describeViolations, launch, startZv, type Zv } from './harness';

// The page as the desktop app's window shows it: the title bar with the app's tabs, links
// opened as new tabs or windows, the app's own import picker and library folder. A stand-in
// "zvNative" records the bridge calls and answers like the app; the server is the real one.

let zv: Zv;
let browser: Browser;
let app: BrowserContext;
let page: Page;

type Calls = Array<[string, Record<string, unknown>]>;
const calls = (p: Page) => p.evaluate(() => (window as unknown as { __calls: Calls }).__calls);
const callsNamed = async (name: string) => (await calls(page)).filter(([n]) => n === name).map(([, a]) => a);
const sendTabs = (tabs: unknown) =>
  page.evaluate((t) => (window as unknown as { zvDispatch: (n: string, v?: unknown) => void }).zvDispatch('tabs', t), tabs);
const strip = () => page.getByRole('navigation', { name: 'Tabs' });
const tabTitles = () => strip().locator('.wtab-title').allInnerTexts();

async function scan() {
  const v = await axeScan(page);
  expect(v, describeViolations(v)).toEqual([]);
}

beforeAll(async () => {
  zv = await startZv();
  browser = await launch();
  app = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  app.setDefaultTimeout(60_000);
  await app.addInitScript(() => {
    const w = window as unknown as { __calls: unknown[]; __answers: Record<string, unknown>; zvNative: unknown };
    w.__calls = [];
    const answers: Record<string, unknown> = (w.__answers = {
      lockInfo: { method: 'password', vaultKey: true },
      vaultUnlock: { ok: true },
      macIdle: { seconds: 0 },
      tabs: [
        { id: 't1', title: 'Library · zv', path: '/', active: true },
        { id: 't2', title: 'Jobs · zv', path: '/jobs' },
        { id: 't3', title: 'Home · zv', path: '/home', muted: true },
      ],
      windowState: { fullScreen: false },
      libraryInfo: { path: '/Users/someone/Movies/zv' },
      chooseLibrary: { ok: true, path: '/Volumes/Media/zv', existing: true },
    });
    w.zvNative = async (name: string, arg: Record<string, unknown>) => {
      w.__calls.push([name, arg]);
      return answers[name];
    };
  });
  page = await app.newPage();
});

afterAll(async () => {
  await browser?.close();
  await zv?.dispose();
});

describe('the app window', () => {
  it('shows the app’s tabs in its title bar', async () => {
    await page.goto(zv.url);
    await strip().waitFor();
    expect(await tabTitles()).toEqual(['Library · zv', 'Jobs · zv', 'Home · zv']);
    await expect.poll(() => strip().locator('[aria-current="page"]').innerText()).toBe('Library · zv');
    await strip().getByRole('button', { name: /Muted Home · zv/ }).waitFor();
    // The title bar sits above the top bar, which stays in sight below it.
    const bar = await page.locator('.titlebar').boundingBox();
    const top = await page.locator('.topbar').boundingBox();
    expect(bar!.y).toBe(0);
    expect(top!.y).toBeGreaterThanOrEqual(bar!.height - 1);
    await scan();
  });

  it('keeps every sticky bar below the title bar as the page scrolls', async () => {
    // The bar that sticks while a long library scrolls, on a page made long enough to scroll.
    await page.evaluate(() => {
      const main = document.querySelector('main') ?? document.body;
      for (const cls of ['bulk-row', 'spacer']) {
        const d = document.createElement('div');
        d.className = cls;
        d.dataset.probe = '';
        if (cls === 'spacer') d.style.height = '5000px';
        else d.textContent = cls;
        main.append(d);
      }
      window.scrollTo(0, 4000);
    });
    const bottom = async (sel: string) => {
      const b = (await page.locator(sel).boundingBox())!;
      return b.y + b.height;
    };
    const barBottom = await bottom('.titlebar');
    const topbarBottom = await bottom('.topbar');
    expect((await page.locator('.topbar').boundingBox())!.y).toBeGreaterThanOrEqual(barBottom - 1);
    const row = (await page.locator('.bulk-row').boundingBox())!;
    expect(row.y).toBeGreaterThanOrEqual(topbarBottom - 1);
    expect(row.y).toBeLessThan(topbarBottom + 40);
    await page.evaluate(() => {
      for (const d of Array.from(document.querySelectorAll('[data-probe]'))) d.remove();
      window.scrollTo(0, 0);
    });
  });

  it('chooses, closes and opens tabs through the app', async () => {
    await strip().getByRole('button', { name: 'Jobs · zv', exact: true }).click();
    await expect.poll(() => callsNamed('selectTab')).toEqual([{ id: 't2' }]);
    // The tab already shown is not chosen again.
    await strip().getByRole('button', { name: 'Library · zv', exact: true }).click();
    await strip().getByRole('button', { name: 'Close Jobs · zv' }).click();
    await expect.poll(() => callsNamed('closeTab')).toEqual([{ id: 't2' }]);
    expect(await callsNamed('selectTab')).toEqual([{ id: 't2' }]);
    await strip().getByRole('button', { name: 'New tab' }).click();
    await expect.poll(() => callsNamed('newTab')).toEqual([{ path: '/', background: false }]);

    // The app answers with its new list.
    await sendTabs([
      { id: 't1', title: 'Library · zv', path: '/' },
      { id: 't3', title: 'Home · zv', path: '/home', muted: true },
      { id: 't4', title: '', path: '/', active: true },
    ]);
    await expect.poll(tabTitles).toEqual(['Library · zv', 'Home · zv', '/']);
    expect(await strip().locator('[aria-current="page"]').innerText()).toBe('/');
  });

  it('moves the window from the empty part of the bar', async () => {
    const bar = (await page.locator('.titlebar').boundingBox())!;
    await page.mouse.move(bar.x + bar.width - 40, bar.y + bar.height / 2);
    await page.mouse.down();
    await page.mouse.up();
    await expect.poll(() => callsNamed('dragWindow')).toHaveLength(1);
    await page.mouse.dblclick(bar.x + bar.width - 40, bar.y + bar.height / 2);
    await expect.poll(() => callsNamed('titlebarDoubleClick')).toHaveLength(1);
    // A click on a tab chooses it and does not move the window.
    await strip().getByRole('button', { name: 'Library · zv', exact: true }).click();
    await expect.poll(async () => (await callsNamed('selectTab')).at(-1)).toEqual({ id: 't1' });
    expect(await callsNamed('dragWindow')).toHaveLength(2);
  });

  it('leaves no room for the window buttons in full screen', async () => {
    const inset = () => page.locator('.titlebar').evaluate((e) => parseFloat(getComputedStyle(e).paddingLeft));
    const windowed = await inset();
    await page.evaluate(() => {
      (window as unknown as { __answers: Record<string, unknown> }).__answers.windowState = { fullScreen: true };
      window.dispatchEvent(new Event('resize'));
    });
    await expect.poll(inset).toBeLessThan(windowed);
    await page.evaluate(() => {
      (window as unknown as { __answers: Record<string, unknown> }).__answers.windowState = { fullScreen: false };
      window.dispatchEvent(new Event('resize'));
    });
    await expect.poll(inset).toBe(windowed);
  });

  it('offers the rest in a menu of each tab, by pointer and by keyboard', async () => {
    await strip().getByRole('button', { name: 'Muted Home · zv' }).click({ button: 'right' });
    const menu = page.getByRole('menu', { name: 'Tab Home · zv' });
    await menu.waitFor();
    await scan();
    await menu.getByRole('menuitem', { name: 'Unmute' }).click();
    await expect.poll(() => callsNamed('muteTab')).toEqual([{ id: 't3' }]);
    await menu.waitFor({ state: 'detached' });

    const library = strip().getByRole('button', { name: 'Library · zv', exact: true });
    await library.focus();
    await page.keyboard.press('Shift+F10');
    const libraryMenu = page.getByRole('menu', { name: 'Tab Library · zv' });
    await libraryMenu.waitFor();
    // The first item has the focus; "Move left" is not offered to the first tab.
    await expect.poll(() => page.evaluate(() => document.activeElement?.textContent?.trim())).toBe('Duplicate');
    expect(await libraryMenu.getByRole('menuitem', { name: 'Move left' }).isDisabled()).toBe(true);
    await page.keyboard.press('Enter');
    await expect.poll(() => callsNamed('duplicateTab')).toEqual([{ id: 't1' }]);
    // Focus comes back to the tab.
    await expect.poll(() => library.evaluate((b) => b === document.activeElement)).toBe(true);

    await library.click({ button: 'right' });
    await libraryMenu.getByRole('menuitem', { name: 'Move to a new window' }).click();
    await library.click({ button: 'right' });
    await libraryMenu.getByRole('menuitem', { name: 'Move right' }).click();
    await library.click({ button: 'right' });
    await libraryMenu.getByRole('menuitem', { name: 'Close other tabs' }).click();
    await library.click({ button: 'right' });
    await page.keyboard.press('Escape');
    await libraryMenu.waitFor({ state: 'detached' });
    await expect.poll(() => library.evaluate((b) => b === document.activeElement)).toBe(true);
    expect(await callsNamed('tabToWindow')).toEqual([{ id: 't1' }]);
    expect(await callsNamed('moveTab')).toEqual([{ id: 't1', index: 1 }]);
    expect(await callsNamed('closeOtherTabs')).toEqual([{ id: 't1' }]);
  });

  it('reorders tabs by dragging', async () => {
    const chosen = (await callsNamed('selectTab')).length;
    const first = (await strip().getByRole('button', { name: 'Library · zv', exact: true }).boundingBox())!;
    const last = (await strip().locator('[data-tab-id="t4"]').boundingBox())!;
    await page.mouse.move(first.x + first.width / 2, first.y + first.height / 2);
    await page.mouse.down();
    await page.mouse.move(last.x + last.width - 4, last.y + last.height / 2, { steps: 8 });
    await page.mouse.up();
    await expect.poll(async () => (await callsNamed('moveTab')).at(-1)).toEqual({ id: 't1', index: 2 });
    // Shown in the new order at once; the click that ends a drag chooses nothing.
    expect(await tabTitles()).toEqual(['Home · zv', '/', 'Library · zv']);
    expect(await callsNamed('selectTab')).toHaveLength(chosen);
  });

  it('opens links in new tabs and windows of the app', async () => {
    const nav = page.getByRole('navigation', { name: 'Main' });
    await nav.getByRole('link', { name: 'Jobs' }).click({ modifiers: ['ControlOrMeta'] });
    await expect.poll(() => callsNamed('newTab')).toContainEqual({ path: '/jobs', background: true });
    await nav.getByRole('link', { name: 'Trash' }).click({ button: 'middle' });
    await expect.poll(() => callsNamed('newTab')).toContainEqual({ path: '/trash', background: true });
    await nav.getByRole('link', { name: 'Home' }).click({ modifiers: ['Shift'] });
    await expect.poll(() => callsNamed('newWindow')).toEqual([{ path: '/home', background: false }]);
    // The page itself stayed where it was.
    expect(new URL(page.url()).pathname).toBe('/');
  });

  it('imports with the app’s own file picker', async () => {
    await page.getByRole('navigation', { name: 'Main' }).getByRole('link', { name: 'Import' }).click();
    await page.getByRole('button', { name: 'Choose files…' }).click();
    await expect.poll(() => callsNamed('importFiles')).toHaveLength(1);
    await page.evaluate(() => (window as unknown as { zvDispatch: (n: string, v?: unknown) => void }).zvDispatch('imported', { count: 2, ok: true, status: 200 }));
    await page.getByText('Importing 2 files').waitFor();
  });

  it('shows the library folder and switches to another one', async () => {
    await page.goto(`${zv.url}/settings/storage`);
    await page.getByRole('heading', { name: 'Library folder' }).waitFor();
    await page.getByText('/Users/someone/Movies/zv').waitFor();
    await page.getByRole('button', { name: 'Use another folder…' }).click();
    const confirm = page.getByRole('dialog', { name: 'Open this library?' });
    await confirm.getByText('/Volumes/Media/zv').waitFor();
    await scan();
    await confirm.getByRole('button', { name: 'Open' }).click();
    await expect.poll(() => callsNamed('useLibrary')).toEqual([{ path: '/Volumes/Media/zv' }]);
  });

  it('unlocks encrypted videos with the key the app holds', async () => {
    await zv.api('POST', '/api/vault/setup', { password: 'vault password' });
    await page.goto(`${zv.url}/settings/security`);
    await page.getByRole('button', { name: 'Unlock all' }).click();
    const dialog = page.getByRole('dialog', { name: 'Unlock encrypted videos' });
    await dialog.getByRole('button', { name: 'Unlock with Touch ID' }).click();
    await expect.poll(() => callsNamed('vaultUnlock')).toEqual([{ all: true }]);
    await page.getByText('Unlocked', { exact: true }).waitFor();
    await dialog.waitFor({ state: 'hidden' });
  });

  it('hides the tabs while zv is locked', async () => {
    await zv.api('PUT', '/api/auth/password', { password: 'app password' });
    await page.goto(zv.url);
    await page.getByLabel('Password', { exact: true }).waitFor();
    await page.locator('.titlebar').waitFor();
    expect(await strip().count()).toBe(0);
  });
});

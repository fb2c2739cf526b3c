import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium, type Browser, type BrowserContext, type Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { axeScan, describeViolations, launch, startZv, type Zv } from './harness';

// The settings dialog: opened over the current screen, every tab this server offers, changes
// that reach the server and the other tabs, and its accessibility; and the installable app.

let zv: Zv;
let browser: Browser;
let context: BrowserContext;
let page: Page;
let other: Page;

const dialog = (p: Page) => p.getByRole('dialog', { name: 'Settings' });
const tab = (p: Page, name: string) => dialog(p).getByRole('navigation', { name: 'Settings sections' }).getByRole('link', { name, exact: true });
const panelTitle = (p: Page, name: string) => dialog(p).getByRole('heading', { name, level: 2, exact: true });

async function settings<T>(): Promise<T> {
  return zv.api<T>('GET', '/api/settings');
}

beforeAll(async () => {
  zv = await startZv();
  browser = await launch();
  context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  context.setDefaultTimeout(60_000);
  page = await context.newPage();
  other = await context.newPage();
});

afterAll(async () => {
  await browser?.close();
  await zv?.dispose();
});

describe('settings dialog', () => {
  it('opens over the library and lists the tabs of a local browser', async () => {
    await page.goto(`${zv.url}/?sort=title`);
    await page.getByRole('link', { name: 'Settings' }).click();
    await dialog(page).waitFor();
    expect(new URL(page.url()).pathname).toBe('/settings');
    await panelTitle(page, 'General').waitFor();
    const names = await dialog(page).getByRole('navigation', { name: 'Settings sections' }).getByRole('link').allInnerTexts();
    expect(names).toEqual(['General', 'Library', 'Player', 'Processing', 'Storage & import', 'Security', 'Organize', 'Maintenance', 'About']);
    // The library stays underneath.
    await expect.poll(() => page.locator('#main').getByRole('heading').count()).toBeGreaterThan(0);
  });

  it('has no serious accessibility findings on any tab', async () => {
    for (const name of ['General', 'Library', 'Player', 'Processing', 'Storage & import', 'Security', 'Organize', 'Maintenance', 'About']) {
      await tab(page, name).click();
      await panelTitle(page, name).waitFor();
      const v = await axeScan(page);
      expect(v, `${name}: ${describeViolations(v)}`).toEqual([]);
    }
  });

  it('closes back to the screen it was opened from', async () => {
    await page.getByRole('button', { name: 'Close settings' }).click();
    await dialog(page).waitFor({ state: 'hidden' });
    expect(new URL(page.url()).pathname + new URL(page.url()).search).toBe('/?sort=title');
    await page.keyboard.press('Escape');
  });

  it('sends server settings to the server and to another tab', async () => {
    await other.goto(`${zv.url}/settings/processing`);
    await panelTitle(other, 'Processing').waitFor();
    await page.goto(`${zv.url}/settings/processing`);
    await panelTitle(page, 'Processing').waitFor();

    const workers = page.getByLabel('Conversions');
    await workers.fill('3');
    await workers.press('Enter');
    await expect.poll(async () => (await settings<{ heavy_workers: number }>()).heavy_workers).toBe(3);
    await expect.poll(() => other.getByLabel('Conversions').inputValue()).toBe('3');

    // Out of range: the server clamps, and the field shows what was stored.
    await workers.fill('99');
    await workers.press('Enter');
    await expect.poll(async () => (await settings<{ heavy_workers: number }>()).heavy_workers).toBe(16);
    await expect.poll(() => other.getByLabel('Conversions').inputValue()).toBe('16');

    await page.getByLabel('Encoder', { exact: true }).selectOption('x264');
    await expect.poll(async () => (await settings<{ encoder: string }>()).encoder).toBe('x264');
    await other.getByLabel('Preset').waitFor();
  });

  it('shows the disk usage and a live title-cleaning sample', async () => {
    await tab(page, 'Storage & import').click();
    await page.getByText(/^zv uses .* free of /).waitFor();
    const sample = page.getByLabel('Try it');
    await sample.fill('my.holiday.video.2019.1080p.mkv');
    await page.getByText(/^Becomes “.+”$/).waitFor();
    await page.getByRole('radio', { name: 'Copied' }).click();
    await expect.poll(async () => (await settings<{ import_mode: string }>()).import_mode).toBe('copy');
  });

  it('changes this browser’s preferences in every tab', async () => {
    await tab(page, 'Library').click();
    await page.getByRole('radio', { name: 'List', exact: true }).click();
    await tab(other, 'Library').click();
    await expect.poll(() => other.getByRole('radio', { name: 'List', exact: true }).getAttribute('aria-checked')).toBe('true');
  });

  it('organizes tags and runs maintenance', async () => {
    await tab(page, 'Organize').click();
    await page.getByLabel('New tag').fill('holidays');
    await page.getByRole('button', { name: 'Add' }).first().click();
    await page.getByText('holidays', { exact: true }).waitFor();
    await page.getByRole('button', { name: 'Rename holidays' }).click();
    await page.getByLabel('New name for holidays').fill('trips');
    await page.getByRole('button', { name: 'Save the name' }).click();
    await page.getByText('trips', { exact: true }).waitFor();
    const tags = await zv.api<Array<{ name: string }> | { tags: Array<{ name: string }> }>('GET', '/api/tags');
    expect(JSON.stringify(tags)).toContain('"trips"');

    await tab(page, 'Maintenance').click();
    await page.getByRole('button', { name: 'Find duplicates' }).click();
    await page.getByText('No duplicates.').waitFor();
    await page.getByRole('button', { name: 'Clean' }).click();
    await page.getByText(/^Removed \d+ jobs?$/).waitFor();
  });

  it('tells the version and the keys in About', async () => {
    await tab(page, 'About').click();
    await dialog(page).getByText('ffmpeg', { exact: true }).waitFor();
    await dialog(page).getByRole('row', { name: /Picture in picture/ }).waitFor();
  });

  it('fits a phone', async () => {
    await page.setViewportSize({ width: 390, height: 844 });
    await tab(page, 'Security').click();
    await panelTitle(page, 'Security').waitFor();
    const v = await axeScan(page);
    expect(v, describeViolations(v)).toEqual([]);
    await page.setViewportSize({ width: 1280, height: 800 });
  });
});

describe('installable app', () => {
  it('has a manifest Chromium accepts, installs and starts in a window of its own', async () => {
    // Installing needs a browser profile of its own (not an incognito context).
    const profile = mkdtempSync(join(tmpdir(), 'zv-web-profile-'));
    const persistent = await chromium.launchPersistentContext(profile, {
      executablePath: process.env.ZV_CHROMIUM ?? '/usr/bin/chromium',
      headless: true,
      args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
    });
    try {
      const p = persistent.pages()[0] ?? (await persistent.newPage());
      await p.goto(zv.url);
      await p.getByRole('link', { name: 'Settings' }).waitFor();
      const cdp = await persistent.newCDPSession(p);
      const manifest = (await cdp.send('Page.getAppManifest')) as { errors: unknown[]; data?: string };
      expect(manifest.errors).toEqual([]);
      const data = JSON.parse(manifest.data ?? '{}');
      expect(data).toMatchObject({ name: 'zv', short_name: 'zv', description: 'Your video library', display: 'standalone', start_url: '/', background_color: '#0b0b0e', theme_color: '#0b0b0e' });
      expect((data.icons as Array<{ sizes: string; purpose?: string }>).map((i) => `${i.sizes} ${i.purpose ?? 'any'}`)).toEqual(['192x192 any', '512x512 any', '512x512 maskable']);
      for (const icon of data.icons as Array<{ src: string }>) {
        const r = await fetch(new URL(icon.src, zv.url));
        expect(r.status, icon.src).toBe(200);
        expect(r.headers.get('content-type')).toMatch(/image\/png/);
      }
      const installability = (await cdp.send('Page.getInstallabilityErrors')) as { installabilityErrors: Array<{ errorId: string }> };
      expect(installability.installabilityErrors.map((e) => e.errorId)).toEqual([]);

      // Installed and started, it runs in a window of its own, without the browser's bar: every
      // screen is reached and left from the app's own controls.
      const manifestId = `${zv.url}/`;
      await cdp.send('PWA.install', { manifestId });
      await cdp.send('PWA.changeAppUserSettings', { manifestId, displayMode: 'standalone' });
      const [win] = await Promise.all([persistent.waitForEvent('page'), cdp.send('PWA.launch', { manifestId })]);
      await win.getByRole('link', { name: 'Settings' }).waitFor();
      expect(await win.evaluate(() => matchMedia('(display-mode: standalone)').matches)).toBe(true);
      await expect.poll(() => win.title()).toBe('Library · zv');
      await win.getByRole('link', { name: 'Settings' }).click();
      await win.getByRole('dialog', { name: 'Settings' }).waitFor();
      await win.getByRole('button', { name: 'Close settings' }).click();
      await win.getByRole('dialog', { name: 'Settings' }).waitFor({ state: 'detached' });
      await win.getByRole('navigation', { name: 'Main' }).getByRole('link', { name: 'Jobs' }).click();
      await expect.poll(() => new URL(win.url()).pathname).toBe('/jobs');
      await win.getByRole('link', { name: 'zv' }).click();
      await expect.poll(() => new URL(win.url()).pathname).toBe('/');
    } finally {
      await persistent.close();
      rmSync(profile, { recursive: true, force: true });
    }
  });
});

import { copyFileSync, existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest';
import { axeScan, describeViolations, launch, startZv, type Zv } from './harness';

// Importing from the server's own disks: the browser opens at the last folder, shows folders
// and videos with their sizes, and an imported folder's videos arrive in the library.

const fixtures = inject('fixtures');

let zv: Zv;
let browser: Browser;
let page: Page;
let disk: string;

beforeAll(async () => {
  disk = mkdtempSync(join(tmpdir(), 'zv-import-disk-'));
  mkdirSync(join(disk, 'Holiday', 'Day Two'), { recursive: true });
  mkdirSync(join(disk, '.hidden'));
  copyFileSync(join(fixtures, 'Ocean Waves.mp4'), join(disk, 'Holiday', 'Beach Walk.mp4'));
  copyFileSync(join(fixtures, 'Mountain Trail.mp4'), join(disk, 'Holiday', 'Day Two', 'Hill Climb.mp4'));
  writeFileSync(join(disk, 'Holiday', 'packing list.txt'), 'socks\n');
  zv = await startZv();
  browser = await launch();
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  context.setDefaultTimeout(60_000);
  page = await context.newPage();
  // The browser starts at the last folder it showed.
  await page.addInitScript((p) => {
    if (!sessionStorage.getItem('zv-test-seeded')) {
      localStorage.setItem('zv:importPath', p);
      sessionStorage.setItem('zv-test-seeded', '1');
    }
  }, disk);
});

afterAll(async () => {
  await browser?.close();
  await zv?.dispose();
  rmSync(disk, { recursive: true, force: true });
});

describe('import journey', () => {
  it('opens at the last folder with breadcrumbs, places, folders and videos', async () => {
    await page.goto(`${zv.url}/import`);
    await page.getByRole('heading', { name: 'Import from this computer' }).waitFor();
    const crumbs = page.getByRole('navigation', { name: 'Folder path' });
    await crumbs.locator('[aria-current="page"]').getByText(disk.split('/').pop()!).waitFor();
    await page.getByRole('navigation', { name: 'Places' }).getByRole('button', { name: 'Computer' }).waitFor();
    await page.getByRole('button', { name: 'Open folder Holiday' }).waitFor();
    expect(await page.getByText('.hidden').count()).toBe(0);

    await page.getByRole('button', { name: 'Open folder Holiday' }).click();
    await page.getByText('Beach Walk.mp4').waitFor();
    await page.locator('.fs-row', { hasText: 'Beach Walk.mp4' }).getByText(/\d+(\.\d)? KB/).waitFor();
    expect(await page.getByText('packing list.txt').count()).toBe(0);
    await page.getByRole('button', { name: 'Open folder Day Two' }).waitFor();
    await page.getByRole('button', { name: /^Up to/ }).click();
    await page.getByRole('button', { name: 'Open folder Holiday' }).waitFor();
  });

  it('confirms a move with the number of videos and the folder, and takes a typed path', async () => {
    await page.getByRole('button', { name: 'Open folder Holiday' }).click();
    await page.getByText('Beach Walk.mp4').waitFor();
    expect(await page.getByRole('radio', { name: 'Move into the library' }).isChecked()).toBe(true);
    // Nothing picked: the whole folder would move, so the person is asked first.
    await page.getByRole('button', { name: 'Import “Holiday”' }).click();
    const ask = page.getByRole('dialog', { name: 'Move videos into the library?' });
    await ask.getByText(`Move 1 video and the videos of 1 folder from ${join(disk, 'Holiday')}?`).waitFor();
    await ask.getByRole('button', { name: 'Cancel' }).click();
    await expect.poll(() => ask.count()).toBe(0);
    const { items } = await zv.api<{ items: unknown[] }>('GET', '/api/jobs?kind=import');
    expect(items).toEqual([]);
    expect(existsSync(join(disk, 'Holiday', 'Beach Walk.mp4'))).toBe(true);

    // A typed or pasted path, completed from the folders the browser has seen.
    const typed = page.getByRole('combobox', { name: 'Folder path' });
    await typed.fill(join(disk, 'Holiday', 'Da'));
    const list = (await typed.getAttribute('list'))!;
    await expect
      .poll(() => page.locator(`datalist[id="${list}"] option`).evaluateAll((os) => os.map((o) => (o as HTMLOptionElement).value)))
      .toContain(join(disk, 'Holiday', 'Day Two'));
    await typed.fill(join(disk, 'Holiday', 'Day Two'));
    await typed.press('Enter');
    await page.getByText('Hill Climb.mp4').waitFor();
    await typed.fill(disk);
    await typed.press('Enter');
    await page.getByRole('button', { name: 'Open folder Holiday' }).waitFor();
  });

  it('refuses the library’s own folder with the server’s reason', async () => {
    await page.evaluate((p) => localStorage.setItem('zv:importPath', p), zv.dataDir);
    await page.reload();
    await page.getByRole('button', { name: /^Import “/ }).click();
    await page.getByRole('dialog', { name: 'Move videos into the library?' }).getByRole('button', { name: 'Move' }).click();
    await page.getByRole('alert').getByText('cannot import from the zv data directory').waitFor();
    await page.evaluate((p) => localStorage.setItem('zv:importPath', p), disk);
    await page.reload();
    await page.getByRole('button', { name: 'Open folder Holiday' }).waitFor();
  });

  it('imports the chosen folder with its subfolders and the videos arrive', async () => {
    await page.getByRole('checkbox', { name: 'Select folder Holiday' }).click();
    expect(await page.getByRole('checkbox', { name: 'Include subfolders' }).isChecked()).toBe(true);
    // The mode starts from the library's setting ("move" on a server), and copy is chosen here.
    expect(await page.getByRole('radio', { name: 'Move into the library' }).isChecked()).toBe(true);
    await page.getByRole('radio', { name: /^Copy into the library/ }).check();
    expect(await page.getByRole('checkbox', { name: 'Skip videos already in the library' }).isChecked()).toBe(true);
    await page.getByRole('button', { name: 'Import “Holiday”' }).click();
    const started = page.getByRole('status').filter({ hasText: 'Import started' });
    await started.waitFor();
    await expect
      .poll(async () => (await zv.api<{ items: { title: string; status: string }[] }>('GET', '/api/videos')).items.map((v) => v.title).sort(), {
        timeout: 90_000,
      })
      .toEqual(['Beach Walk', 'Hill Climb']);
    // Copied, not moved.
    expect(existsSync(join(disk, 'Holiday', 'Beach Walk.mp4'))).toBe(true);
    await started.getByRole('link', { name: 'Follow it in the job queue' }).click();
    await page.getByRole('heading', { name: 'Job queue' }).waitFor();
    await page.goto(zv.url);
    await page.locator('article[data-id]', { hasText: 'Hill Climb' }).waitFor();
  });

  it('has no serious accessibility findings', async () => {
    await page.goto(`${zv.url}/import`);
    await page.getByRole('button', { name: 'Open folder Holiday' }).waitFor();
    const found = await axeScan(page);
    expect(found, describeViolations(found)).toEqual([]);
  });
});

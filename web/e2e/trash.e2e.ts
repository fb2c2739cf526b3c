import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Browser, Locator, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest';
import { axeScan, describeViolations, launch, startZv, type Zv } from './harness';

// The trash: what was deleted is listed with its size and the retention, comes back on
// restore (and goes again on undo), is deleted for good on request, and the whole trash is
// emptied once the word is typed.

const fixtures = inject('fixtures');

let zv: Zv;
let browser: Browser;
let page: Page;
const ids: Record<string, string> = {};

async function upload(name: string) {
  const fd = new FormData();
  fd.append('file', new Blob([new Uint8Array(readFileSync(join(fixtures, 'Ocean Waves.mp4')))]), name);
  const r = await fetch(`${zv.url}/api/upload?duplicates=allow`, { method: 'POST', body: fd });
  if (!r.ok) throw new Error(`upload ${name}: ${r.status} ${await r.text()}`);
  return ((await r.json()) as { videos: { id: string }[] }).videos[0].id;
}

const row = (title: string): Locator => page.locator('li.trash-row', { hasText: title });
const inTrash = async () => (await zv.api<{ items: { title: string }[] }>('GET', '/api/videos?trash=1&kind=all')).items.map((v) => v.title).sort();

beforeAll(async () => {
  zv = await startZv();
  for (const t of ['Old Holiday', 'Blurry Take', 'Test Shot', 'Keeper']) ids[t] = await upload(`${t}.mp4`);
  for (const t of ['Old Holiday', 'Blurry Take', 'Test Shot']) await zv.api('DELETE', `/api/videos/${ids[t]}`);
  browser = await launch();
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  context.setDefaultTimeout(60_000);
  page = await context.newPage();
});

afterAll(async () => {
  await browser?.close();
  await zv?.dispose();
});

describe('trash journey', () => {
  it('lists the deleted videos with their total size and the retention', async () => {
    await page.goto(`${zv.url}/trash`);
    await page.getByRole('heading', { name: 'Trash', exact: true }).waitFor();
    await expect.poll(() => page.locator('li.trash-row').count()).toBe(3);
    await page.getByText(/^3 videos · [\d.]+ (KB|MB)$/).waitFor();
    await page.getByText('Videos are deleted for good after 30 days in the trash.').waitFor();
    expect(await row('Keeper').count()).toBe(0);
  });

  it('restores the selection, and undo puts it back', async () => {
    await page.getByRole('checkbox', { name: 'Select Old Holiday' }).click();
    await page.getByRole('toolbar', { name: 'Selected videos' }).getByRole('button', { name: 'Restore' }).click();
    await page.getByText('Restored 1 video').waitFor();
    await expect.poll(() => row('Old Holiday').count()).toBe(0);
    expect(await inTrash()).toEqual(['Blurry Take', 'Test Shot']);
    await page.getByRole('button', { name: 'Undo' }).click();
    await row('Old Holiday').waitFor();
    expect(await inTrash()).toEqual(['Blurry Take', 'Old Holiday', 'Test Shot']);
  });

  it('deletes the selection forever after a confirmation', async () => {
    await page.getByRole('checkbox', { name: 'Select Blurry Take' }).click();
    await page.getByRole('toolbar', { name: 'Selected videos' }).getByRole('button', { name: 'Delete forever' }).click();
    await page.getByRole('dialog', { name: 'Delete forever?' }).getByRole('button', { name: 'Delete forever' }).click();
    await expect.poll(() => row('Blurry Take').count()).toBe(0);
    await expect.poll(inTrash).toEqual(['Old Holiday', 'Test Shot']);
    await expect.poll(async () => (await fetch(`${zv.url}/api/videos/${ids['Blurry Take']}`)).status).toBe(404);
  });

  it('has no serious accessibility findings', async () => {
    const found = await axeScan(page);
    expect(found, describeViolations(found)).toEqual([]);
  });

  it('empties the trash only after the word is typed', async () => {
    await page.getByRole('button', { name: 'Empty trash' }).click();
    const dialog = page.getByRole('dialog', { name: 'Empty the trash?' });
    const confirm = dialog.getByRole('button', { name: 'Empty trash' });
    expect(await confirm.isDisabled()).toBe(true);
    await dialog.getByLabel('Type “trash” to confirm').fill('tras');
    expect(await confirm.isDisabled()).toBe(true);
    await dialog.getByLabel('Type “trash” to confirm').fill('trash');
    await confirm.click();
    await page.getByRole('heading', { name: 'The trash is empty' }).waitFor();
    await expect.poll(inTrash).toEqual([]);
    // What was not in the trash stays.
    expect((await fetch(`${zv.url}/api/videos/${ids.Keeper}`)).status).toBe(200);
  });
});

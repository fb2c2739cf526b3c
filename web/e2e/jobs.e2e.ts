import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Browser, BrowserContext, Locator, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest';
import { axeScan, describeViolations, launch, startZv, type Zv } from './harness';

// Steering the job queue: with the queue paused the uploads wait, are put into a new order by
// dragging, postponed, canceled and retried; then the queue runs, a broken file fails, and
// the history is tidied up.

const fixtures = inject('fixtures');

let zv: Zv;
let browser: Browser;
let context: BrowserContext;
let page: Page;

interface JobRow {
  id: number;
  kind: string;
  status: string;
  priority: number;
  video_title: string | null;
  run_after: number | null;
}

async function upload(name: string, body: Buffer) {
  const fd = new FormData();
  fd.append('file', new Blob([new Uint8Array(body)]), name);
  const r = await fetch(`${zv.url}/api/upload?duplicates=allow`, { method: 'POST', body: fd });
  if (!r.ok) throw new Error(`upload ${name}: ${r.status} ${await r.text()}`);
}

const jobs = async (status: string) => (await zv.api<{ items: JobRow[] }>('GET', `/api/jobs?status=${status}`)).items;
const row = (title: string): Locator => page.locator('li.job-row', { hasText: title });
const tab = (name: RegExp) => page.getByRole('tab', { name });
const rowTitles = () => page.locator('li.job-row .job-subject').allInnerTexts();

beforeAll(async () => {
  zv = await startZv();
  await zv.api('PATCH', '/api/settings', { queue_paused: true, auto_retry: 0 });
  const video = readFileSync(join(fixtures, 'Ocean Waves.mp4'));
  for (const t of ['Alpha', 'Bravo', 'Charlie']) await upload(`${t}.mp4`, video);
  await upload('Broken.mp4', Buffer.from('this is not a video at all'));
  browser = await launch();
  context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: zv.url });
  context.setDefaultTimeout(60_000);
  page = await context.newPage();
});

afterAll(async () => {
  await browser?.close();
  await zv?.dispose();
});

describe('job queue journey', () => {
  it('shows the waiting uploads of the paused queue with their counts and why they wait', async () => {
    await page.goto(`${zv.url}/jobs`);
    await page.getByRole('heading', { name: 'Job queue' }).waitFor();
    await expect.poll(() => row('Alpha').count()).toBe(1);
    expect(await tab(/Active/).innerText()).toMatch(/Active\s*4/);
    await page.getByText('Queue paused', { exact: true }).waitFor();
    await row('Alpha').getByText('The whole queue is paused.').waitFor();
    expect(await page.title()).toBe('Jobs · zv');
  });

  it('reorders the waiting jobs by dragging and the server keeps the new order', async () => {
    const before = await rowTitles();
    expect(before.slice(0, 3)).toEqual(['Alpha', 'Bravo', 'Charlie']);
    const handle = row('Charlie').getByRole('button', { name: /^Move/ });
    const h = (await handle.boundingBox())!;
    const first = (await row('Alpha').boundingBox())!;
    await page.mouse.move(h.x + h.width / 2, h.y + h.height / 2);
    await page.mouse.down();
    for (let i = 1; i <= 8; i++) {
      await page.mouse.move(h.x + h.width / 2, h.y + h.height / 2 + ((first.y + 4 - (h.y + h.height / 2)) * i) / 8);
    }
    await page.mouse.up();
    await expect.poll(rowTitles).toEqual(['Charlie', 'Alpha', 'Bravo', 'Broken']);
    await expect.poll(async () => (await jobs('queued')).map((j) => j.video_title)).toEqual(['Charlie', 'Alpha', 'Bravo', 'Broken']);
    expect((await jobs('queued')).every((j) => j.priority === 0)).toBe(true);
    // The keyboard does the same on the handle.
    await row('Bravo').getByRole('button', { name: /^Move/ }).press('ArrowUp');
    await expect.poll(async () => (await jobs('queued')).map((j) => j.video_title)).toEqual(['Charlie', 'Bravo', 'Alpha', 'Broken']);
    await expect.poll(rowTitles).toEqual(['Charlie', 'Bravo', 'Alpha', 'Broken']);
  });

  it('postpones a job and takes the delay off again', async () => {
    await row('Bravo').getByRole('button', { name: 'Postpone' }).click();
    await page.getByRole('menuitem', { name: 'In 1 hour' }).click();
    await row('Bravo').getByText('Postponed', { exact: true }).waitFor();
    await row('Bravo').getByText(/^Postponed until/).waitFor();
    const bravo = (await jobs('queued')).find((j) => j.video_title === 'Bravo')!;
    expect(bravo.run_after).toBeGreaterThan(Date.now() + 50 * 60_000);
    await row('Bravo').getByRole('button', { name: 'Remove delay' }).click();
    await row('Bravo').getByText('Waiting', { exact: true }).waitFor();
    await expect.poll(async () => (await jobs('queued')).find((j) => j.video_title === 'Bravo')?.run_after ?? null).toBe(null);
  });

  it('runs a job next, and pauses and resumes a waiting one', async () => {
    await row('Broken').getByRole('button', { name: 'Run next' }).click();
    await expect.poll(async () => (await rowTitles())[0]).toBe('Broken');
    expect((await jobs('queued'))[0].video_title).toBe('Broken');
    await row('Charlie').getByRole('button', { name: 'Pause' }).click();
    await row('Charlie').getByText('Paused. Resume it to put it back in line.').waitFor();
    expect((await jobs('paused')).map((j) => j.video_title)).toEqual(['Charlie']);
    await row('Charlie').getByRole('button', { name: 'Resume' }).click();
    await row('Charlie').getByText('Waiting', { exact: true }).waitFor();
    expect(await jobs('paused')).toEqual([]);
  });

  it('cancels a job and retries it from the canceled tab', async () => {
    await row('Alpha').getByRole('button', { name: 'Cancel' }).click();
    await expect.poll(() => row('Alpha').count()).toBe(0);
    await expect.poll(() => tab(/Canceled/).innerText()).toMatch(/Canceled\s*1/);
    await tab(/Canceled/).click();
    await row('Alpha').getByText('Canceled', { exact: true }).waitFor();
    await row('Alpha').getByRole('button', { name: 'Retry' }).click();
    await expect.poll(() => row('Alpha').count()).toBe(0);
    await tab(/Active/).click();
    await row('Alpha').waitFor();
    expect(await tab(/Active/).innerText()).toMatch(/Active\s*4/);
  });

  it('resumes the queue: the jobs run, the broken file fails with an explanation', async () => {
    await page.getByRole('button', { name: 'Resume queue' }).click();
    await page.getByRole('button', { name: 'Pause queue' }).waitFor();
    await expect.poll(() => tab(/Failed/).innerText(), { timeout: 90_000 }).toMatch(/Failed\s*1/);
    await expect.poll(async () => (await jobs('queued,running,paused')).length, { timeout: 90_000 }).toBe(0);
    await tab(/Failed/).click();
    const broken = row('Broken');
    await broken.locator('.job-error').waitFor();
    await broken.getByRole('button', { name: 'Copy error' }).click();
    await page.getByText('Error copied').waitFor();
    const copied = await page.evaluate(() => navigator.clipboard.readText());
    expect(copied).toBe(await broken.locator('.job-error').innerText());
    await broken.getByRole('button', { name: 'Remove from history' }).click();
    await expect.poll(() => broken.count()).toBe(0);
  });

  it('clears the finished jobs after a confirmation', async () => {
    await tab(/Done/).click();
    await row('Alpha').first().waitFor();
    await page.getByRole('button', { name: 'Clear', exact: true }).click();
    const dialog = page.getByRole('dialog', { name: 'Clear finished jobs?' });
    await dialog.getByRole('button', { name: /^Clear \d+ jobs?$/ }).click();
    await page.getByRole('heading', { name: 'No done jobs' }).waitFor();
    expect(await jobs('done')).toEqual([]);
  });

  it('the jobs panel of the top bar shows what runs and leads to the queue', async () => {
    await page.goto(zv.url);
    await page.getByRole('button', { name: 'Running jobs' }).click();
    await page.getByRole('heading', { name: 'Running now' }).waitFor();
    await page.getByRole('link', { name: 'Open the job queue' }).click();
    await page.getByRole('heading', { name: 'Job queue' }).waitFor();
  });

  it('has no serious accessibility findings', async () => {
    await zv.api('PATCH', '/api/settings', { queue_paused: true });
    await upload('Delta.mp4', readFileSync(join(fixtures, 'Mountain Trail.mp4')));
    await page.goto(`${zv.url}/jobs`);
    await row('Delta').waitFor();
    const found = await axeScan(page);
    expect(found, describeViolations(found)).toEqual([]);
  });
});

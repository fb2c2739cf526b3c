import type { Browser, BrowserContext, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { axeScan, describeViolations, launch, startZv, type Zv } from './harness';

// What the client says when an address leads nowhere, when the page is older than the server's
// client, and when the server fails. Addresses are the real server's; a page older than the
// server and a failing server cannot be made on demand, so those two answers are played.

let zv: Zv;
let browser: Browser;
let context: BrowserContext;
let page: Page;

async function scan() {
  const v = await axeScan(page);
  expect(v, describeViolations(v)).toEqual([]);
}

beforeAll(async () => {
  zv = await startZv();
  browser = await launch();
  context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  context.setDefaultTimeout(60_000);
  page = await context.newPage();
});

afterAll(async () => {
  await browser?.close();
  await zv?.dispose();
});

describe('notices', () => {
  it('an unknown address is not found, inside the app', async () => {
    await page.goto(`${zv.url}/no/such/screen`);
    await page.getByRole('heading', { name: 'Not found', level: 1 }).waitFor();
    await expect.poll(() => page.title()).toBe('Not found · zv');
    await scan();
    await page.getByRole('link', { name: 'Go to the library' }).click();
    await page.getByRole('heading', { name: 'Your library is empty' }).waitFor();
  });

  it('a video that is not in the library is not found', async () => {
    await page.goto(`${zv.url}/watch/AAAAAAAAAAA`);
    await page.getByText('This video is not in the library.').waitFor();
  });

  it('a screen that can no longer be loaded asks for a reload', async () => {
    await page.goto(zv.url);
    await page.getByRole('heading', { name: 'Your library is empty' }).waitFor();
    // The server's client has moved on: the module this page knows is gone.
    await page.route('**/assets/Jobs-*.js', (r) => r.fulfill({ status: 404, body: 'not found' }));
    await page.getByRole('navigation', { name: 'Main' }).getByRole('link', { name: 'Jobs' }).click();
    const notice = page.getByRole('alertdialog', { name: 'Notice' });
    await notice.getByRole('heading', { name: 'zv has been updated' }).waitFor();
    await scan();
    await page.unroute('**/assets/Jobs-*.js');
    await notice.getByRole('button', { name: 'Reload' }).click();
    await page.getByRole('heading', { name: 'Job queue', level: 1 }).waitFor();
    expect(await notice.count()).toBe(0);
  });

  it('a failing server is quoted', async () => {
    await page.route('**/api/videos?*', (r) => r.fulfill({ status: 500, json: { error: 'database disk image is malformed' } }));
    await page.goto(zv.url);
    const notice = page.getByRole('alertdialog', { name: 'Notice' });
    await notice.getByRole('heading', { name: 'Something went wrong on the server' }).waitFor();
    await notice.getByText('database disk image is malformed').waitFor();
    await scan();
    await page.unroute('**/api/videos?*');
    await notice.getByRole('button', { name: 'Dismiss' }).click();
    await notice.waitFor({ state: 'detached' });
  });
});

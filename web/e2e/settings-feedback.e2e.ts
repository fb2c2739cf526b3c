import type { Browser, BrowserContext, Page, Route } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launch, startZv, type Zv } from './harness';
import { makeVideos, settle, upload, type Made } from './player-fixtures';

// Settings that say what they did: the encoder that really runs on this server, values put back
// into range, saves confirmed; and errors on the lock and pairing screens that read as errors.

let zv: Zv;
let browser: Browser;
let context: BrowserContext;
let page: Page;
let made: Made;
let id = '';

beforeAll(async () => {
  zv = await startZv();
  made = makeVideos(['Quiet Lake'], 4);
  id = (await upload(zv, made.files))[0].id;
  await settle(zv);
  browser = await launch();
  context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
  context.setDefaultTimeout(60_000);
  page = await context.newPage();
});

afterAll(async () => {
  await browser?.close();
  await zv?.dispose();
  made?.dispose();
});

const settings = () => zv.api<Record<string, unknown>>('GET', '/api/settings');

describe('processing settings', () => {
  it('names the encoder that really runs when the server has no hardware encoder', async () => {
    // The server's default setting names the hardware encoder, which this Linux server lacks.
    expect((await settings()).encoder).toBe('videotoolbox');
    await page.goto(`${zv.url}/settings/processing`);
    const encoder = page.getByLabel('Encoder', { exact: true });
    await expect.poll(() => encoder.evaluate((s: HTMLSelectElement) => s.selectedOptions[0].textContent)).toBe('Software (x264)');
    await page.getByText('This server has no hardware encoder', { exact: false }).waitFor();
    await page.getByLabel('Quality (CRF)').waitFor();

    await page.goto(`${zv.url}/edit/${id}`);
    await page.getByRole('radio', { name: 'Precise (re-encodes)' }).check();
    const select = page.getByRole('combobox', { name: /^Encoder/ });
    const chosen = await select.evaluate((s: HTMLSelectElement) => s.selectedOptions[0].textContent ?? '');
    expect(chosen).toMatch(/x264/);
    expect(chosen).not.toMatch(/VideoToolbox/);
    expect(await select.locator('option', { hasText: 'VideoToolbox' }).evaluate((o: HTMLOptionElement) => o.disabled)).toBe(true);
  });

  it('says at the field when a value was put back into range, and confirms each save', async () => {
    await page.goto(`${zv.url}/settings/processing`);
    for (const [label, typed, kept, key] of [
      ['Quality (CRF)', '500', '51', 'x264_crf'],
      ['Conversions', '-3', '1', 'heavy_workers'],
    ] as const) {
      const field = page.getByLabel(label, { exact: true });
      await field.fill(typed);
      await field.press('Enter');
      await expect.poll(() => field.inputValue()).toBe(kept);
      const note = page.getByRole('status').filter({ hasText: `${typed} is out of range` });
      await note.waitFor();
      await note.getByText(`saved ${kept}`).waitFor();
      await expect.poll(async () => String((await settings())[key])).toBe(kept);
    }
    const field = page.getByLabel('Conversions', { exact: true });
    await field.fill('2');
    await field.press('Enter');
    await page.getByRole('status').filter({ hasText: /^Saved$/ }).waitFor();
    await expect.poll(async () => (await settings()).heavy_workers).toBe(2);
  });
});

describe('errors on the start screens', () => {
  const looksLikeAnError = (p: Page) =>
    p.getByRole('alert').evaluate((el) => {
      const probe = document.createElement('span');
      probe.style.color = 'var(--danger)';
      document.body.append(probe);
      const danger = getComputedStyle(probe).color;
      probe.remove();
      const text = el.textContent ?? '';
      return { colour: getComputedStyle(el).color === danger, icon: !!el.querySelector('svg'), capital: text.trim()[0] === text.trim()[0].toUpperCase() };
    });

  it('shows a wrong pairing code as an error', async () => {
    const phone = await browser.newContext({ viewport: { width: 390, height: 844 }, hasTouch: true, isMobile: true });
    await phone.route('**/api/auth', (route: Route) => route.fulfill({ json: { enabled: true, authed: false, mode: 'password', remote: true, paired: false } }));
    await phone.route('**/api/pair', (route: Route) => route.fulfill({ status: 403, json: { error: "that code didn't work" } }));
    const p = await phone.newPage();
    await p.goto(zv.url);
    await p.getByLabel('Pairing code').fill('1111 2222');
    await p.getByRole('button', { name: 'Pair' }).click();
    await p.getByRole('alert').waitFor();
    expect(await looksLikeAnError(p)).toEqual({ colour: true, icon: true, capital: true });
    await phone.close();
  });

  it('shows a wrong password as an error', async () => {
    await zv.api('PUT', '/api/auth/password', { current: '', password: 'open sesame' });
    await page.goto(zv.url);
    await page.getByRole('heading', { name: 'zv is locked' }).waitFor();
    await page.getByLabel('Password', { exact: true }).fill('not it');
    await page.getByRole('button', { name: 'Unlock' }).click();
    await page.getByRole('alert').getByText('Wrong password').waitFor();
    expect(await looksLikeAnError(page)).toEqual({ colour: true, icon: true, capital: true });
  });
});

import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Browser, BrowserContext, Page, Route } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest';
import { axeScan, describeViolations, launch, startZv, type Zv } from './harness';

// Encrypted videos in the client: setting up, the recovery key shown once and its recovery
// file, unlocking with that file and its passphrase, locking, and encrypting a selection from
// the library. The vault's answers are played by a small stand-in that keeps the state the
// real routes would; everything else is the real server.

const fixtures = inject('fixtures');
const KEY = 'ABCD-EFGH-IJKL-MNOP-QRST-UVWX-YZ23-4567-ABCD-EFGH-IJKL-MNOP-QRST';
const FILE = `ZVKEY1:stand-in-recovery-file\n`;
const PASSPHRASE = 'a long passphrase';

let zv: Zv;
let browser: Browser;
let context: BrowserContext;
let page: Page;

const vault = { setup: false, password: false, encrypted: 2, unlocked: 0 };
const sent: Array<{ path: string; body: unknown }> = [];

async function standIn(route: Route) {
  const req = route.request();
  const path = new URL(req.url()).pathname;
  const body = req.method() === 'POST' ? (req.postDataJSON() as Record<string, unknown>) : undefined;
  sent.push({ path, body });
  const json = (status: number, value: unknown) => route.fulfill({ status, json: value });
  switch (path) {
    case '/api/vault':
      return json(200, vault);
    case '/api/vault/setup':
      if (vault.setup) return json(409, { error: 'encryption is already set up' });
      if (String(body?.password ?? '').length < 8) return json(400, { error: 'use at least 8 characters' });
      Object.assign(vault, { setup: true, password: true });
      return json(200, { recovery_key: KEY });
    case '/api/vault/recovery-file':
      return json(200, { name: 'zv Recovery Key.zvkey', content: FILE });
    case '/api/vault/recovery-file/open':
      if (body?.content !== FILE) return json(400, { error: "that isn't an zv recovery file" });
      if (!body?.passphrase) return json(200, { needs_passphrase: true });
      if (body.passphrase !== PASSPHRASE) return json(403, { error: 'wrong passphrase' });
      return json(200, { recovery_key: KEY });
    case '/api/vault/unlock': {
      if (body?.recovery !== KEY && body?.password !== 'vault password') return json(403, { error: "that didn't unlock it" });
      const n = vault.encrypted - vault.unlocked;
      vault.unlocked = vault.encrypted;
      return json(200, { unlocked: n });
    }
    case '/api/vault/lock':
      vault.unlocked = 0;
      return json(200, { ok: true });
    case '/api/vault/encrypt':
      return json(200, { jobs: (body?.ids as string[]).map((id, i) => ({ id: 100 + i, kind: 'encrypt', video_id: id, status: 'queued' })) });
    default:
      return json(404, { error: 'not found' });
  }
}

beforeAll(async () => {
  zv = await startZv();
  browser = await launch();
  context = await browser.newContext({ viewport: { width: 1280, height: 800 }, acceptDownloads: true });
  context.setDefaultTimeout(60_000);
  await context.route('**/api/vault', standIn);
  await context.route('**/api/vault/**', standIn);
  page = await context.newPage();
});

afterAll(async () => {
  await browser?.close();
  await zv?.dispose();
});

describe('encrypted videos', () => {
  it('sets up encryption, shows the recovery key once and saves the recovery file', async () => {
    await page.goto(`${zv.url}/settings/security`);
    await page.getByRole('heading', { name: 'Security', level: 2 }).waitFor();
    await page.getByLabel(/^Password for encrypted videos/).fill('short');
    await page.getByLabel('Repeat the password').fill('short');
    await page.getByRole('button', { name: 'Set up encryption' }).click();
    await page.getByText('Use at least 8 characters.').waitFor();

    await page.getByLabel(/^Password for encrypted videos/).fill('vault password');
    await page.getByLabel('Repeat the password').fill('vault password');
    await page.getByRole('button', { name: 'Set up encryption' }).click();
    const shown = page.getByRole('dialog', { name: 'Your recovery key' });
    await shown.waitFor();
    expect(await shown.getByLabel('Recovery key').innerText()).toBe(KEY);
    const v = await axeScan(page);
    expect(v, describeViolations(v)).toEqual([]);

    await shown.getByLabel(/^Passphrase for the recovery file/).fill(PASSPHRASE);
    const [download] = await Promise.all([page.waitForEvent('download'), shown.getByRole('button', { name: 'Save the recovery file' }).click()]);
    expect(download.suggestedFilename()).toBe('zv Recovery Key.zvkey');
    expect(readFileSync(await download.path(), 'utf8')).toBe(FILE);
    expect(sent.find((s) => s.path === '/api/vault/recovery-file')?.body).toEqual({ recovery_key: KEY, passphrase: PASSPHRASE });
    await shown.getByRole('button', { name: "I've kept it safe" }).click();
    await shown.waitFor({ state: 'hidden' });
    await page.getByText('2 encrypted videos · all locked').waitFor();
  });

  it('unlocks with the recovery file and its passphrase, then locks again', async () => {
    await page.getByRole('button', { name: 'Unlock all' }).click();
    const dialog = page.getByRole('dialog', { name: 'Unlock encrypted videos' });
    await dialog.getByRole('radio', { name: 'Recovery file' }).click();
    await dialog.getByLabel('Recovery file (.zvkey)').setInputFiles({ name: 'zv Recovery Key.zvkey', mimeType: 'application/octet-stream', buffer: Buffer.from(FILE) });
    await dialog.getByRole('button', { name: 'Unlock' }).click();
    await dialog.getByLabel('Passphrase of the recovery file').fill('not it at all');
    await dialog.getByRole('button', { name: 'Open the file' }).click();
    // A wrong passphrase asks again.
    await dialog.getByText("That passphrase didn't open the file.").waitFor();
    await dialog.getByLabel('Passphrase of the recovery file').fill(PASSPHRASE);
    await dialog.getByRole('button', { name: 'Open the file' }).click();
    await page.getByText('Unlocked 2 videos').waitFor();
    expect(sent.filter((s) => s.path === '/api/vault/unlock').map((s) => s.body)).toEqual([{ recovery: KEY, all: true }]);
    await page.getByText('2 encrypted videos · 2 unlocked').waitFor();

    await page.getByRole('button', { name: 'Lock all', exact: true }).click();
    await page.getByText('2 encrypted videos · all locked').waitFor();
  });

  it('encrypts the videos selected in the library', async () => {
    await page.getByRole('button', { name: 'Close settings' }).click();
    await page.getByLabel('Choose videos to upload').setInputFiles(join(fixtures, 'Ocean Waves.mp4'));
    await page.getByText('Uploaded 1 video', { exact: true }).waitFor();
    await page.getByRole('checkbox', { name: 'Select Ocean Waves' }).click();
    const bar = page.getByRole('toolbar', { name: 'Selected videos' });
    await bar.getByRole('button', { name: 'Encryption' }).click();
    await page.getByRole('menuitem', { name: 'Encrypt' }).click();
    await page.getByText('Encrypting 1 video').waitFor();
    const { items } = await zv.api<{ items: Array<{ id: string }> }>('GET', '/api/videos');
    expect(sent.filter((s) => s.path === '/api/vault/encrypt').map((s) => s.body)).toEqual([{ ids: [items[0].id] }]);
  });
});

import { existsSync, readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest';
import { axeScan, describeViolations, launch, startZv, type Zv } from './harness';
import { settle, upload } from './player-fixtures';

// Encrypted videos against the real server: setting up in the security settings, the recovery
// key shown once and its recovery file, encrypting a video from the library, seeing it locked and
// unlocked, unlocking it by password, by recovery key and by recovery file, changing the password,
// and decrypting it again.

const fixtures = inject('fixtures');
const PASSWORD = 'vault password';
const NEW_PASSWORD = 'another vault password';
const PASSPHRASE = 'a long passphrase';

let zv: Zv;
let browser: Browser;
let context: BrowserContext;
let page: Page;
let ocean = '';
let recoveryKey = '';
let recoveryFile = '';

interface Lite {
  id: string;
  title: string;
  encrypted: boolean;
  locked: boolean;
}
const video = (id: string) => zv.api<Lite>('GET', `/api/videos/${id}`);
const folder = (id: string) => readdirSync(join(zv.dataDir, 'library', id)).sort();
const status = () => page.getByRole('status').filter({ hasText: /encrypted video/ });
// A notice with exactly this text (earlier ones may still be showing).
const toast = (text: string) => page.getByText(text, { exact: true }).last().waitFor();
const bar = () => page.getByRole('toolbar', { name: 'Selected videos' });

async function scan() {
  const v = await axeScan(page);
  expect(v, describeViolations(v)).toEqual([]);
}

// Chooses one action of the selection's encryption menu for the card named `title`.
async function selectionAction(title: string, action: string) {
  await page.getByRole('checkbox', { name: `Select ${title}` }).click();
  await bar().getByRole('button', { name: 'Encryption' }).click();
  await page.getByRole('menuitem', { name: action, exact: true }).click();
}

beforeAll(async () => {
  zv = await startZv();
  browser = await launch();
  context = await browser.newContext({ viewport: { width: 1280, height: 800 }, acceptDownloads: true });
  context.setDefaultTimeout(60_000);
  const made = await upload(zv, [join(fixtures, 'Ocean Waves.mp4'), join(fixtures, 'Mountain Trail.mp4')]);
  ocean = made[0].id;
  await settle(zv);
  page = await context.newPage();
});

afterAll(async () => {
  await browser?.close();
  await zv?.dispose();
});

describe('encrypted videos', () => {
  it('refuses to encrypt before encryption is set up', async () => {
    await page.goto(zv.url);
    await selectionAction('Ocean Waves', 'Encrypt');
    await toast('set up encryption in Settings → Security first');
    await bar().getByRole('button', { name: 'Clear selection' }).click();
  });

  it('sets up encryption, shows the recovery key once and saves the recovery file', async () => {
    await page.goto(`${zv.url}/settings/security`);
    await page.getByRole('heading', { name: 'Security', level: 2 }).waitFor();
    await page.getByLabel(/^Password for encrypted videos/).fill('short');
    await page.getByLabel('Repeat the password').fill('short');
    await page.getByRole('button', { name: 'Set up encryption' }).click();
    await page.getByText('Use at least 8 characters.').waitFor();

    await page.getByLabel(/^Password for encrypted videos/).fill(PASSWORD);
    await page.getByLabel('Repeat the password').fill(PASSWORD);
    await page.getByRole('button', { name: 'Set up encryption' }).click();
    const shown = page.getByRole('dialog', { name: 'Your recovery key' });
    await shown.waitFor();
    recoveryKey = await shown.getByLabel('Recovery key').innerText();
    expect(recoveryKey).toMatch(/^[A-Z2-7]{4}(-[A-Z2-7]{4}){12}$/);
    await scan();

    // Too short a passphrase is refused before anything is asked of the server.
    await shown.getByLabel(/^Passphrase for the recovery file/).fill('short');
    await shown.getByRole('button', { name: 'Save the recovery file' }).click();
    await shown.getByText(/^Use at least 8 characters for the passphrase/).waitFor();
    await shown.getByLabel(/^Passphrase for the recovery file/).fill(PASSPHRASE);
    const [download] = await Promise.all([page.waitForEvent('download'), shown.getByRole('button', { name: 'Save the recovery file' }).click()]);
    expect(download.suggestedFilename()).toBe('zv Recovery Key.zvkey');
    recoveryFile = readFileSync(await download.path(), 'utf8');
    expect(recoveryFile).toMatch(/^ZVKEY1:/m);
    // The file is protected: the key is not in it in the clear.
    expect(recoveryFile).not.toContain(recoveryKey);
    await shown.getByRole('button', { name: "I've kept it safe" }).click();
    await shown.waitFor({ state: 'hidden' });
    await status().getByText('0 encrypted videos · all locked').waitFor();
    // The key is shown once: it is nowhere on the page any more, also not after a reload.
    await page.reload();
    await status().waitFor();
    expect(await page.content()).not.toContain(recoveryKey);
  });

  it('encrypts a video from the library; it stays unlocked and playable', async () => {
    await page.getByRole('button', { name: 'Close settings' }).click();
    await selectionAction('Ocean Waves', 'Encrypt');
    await toast('Encrypting 1 video');
    await expect.poll(async () => (await video(ocean)).encrypted).toBe(true);
    await settle(zv);
    // Every file of the folder is encrypted, none is left in the clear.
    const files = folder(ocean);
    expect(files).toContain('video.mp4.zvenc');
    expect(files.filter((f) => !f.endsWith('.zvenc'))).toEqual([]);
    expect((await video(ocean)).locked).toBe(false);
    // The card says so; encrypting it again is not offered, decrypting is.
    const card = page.locator(`article[data-id="${ocean}"]`);
    await card.getByRole('link', { name: /, encrypted/ }).waitFor();
    await bar().getByRole('button', { name: 'Encryption' }).click();
    expect(await page.getByRole('menuitem', { name: 'Encrypt', exact: true }).isDisabled()).toBe(true);
    expect(await page.getByRole('menuitem', { name: 'Decrypt', exact: true }).isDisabled()).toBe(false);
    await bar().getByRole('button', { name: 'Encryption' }).click();

    await bar().getByRole('button', { name: 'Clear selection' }).click();
    await page.locator(`article[data-id="${ocean}"] a[data-card]`).click();
    await page.getByRole('heading', { name: 'Ocean Waves', level: 1 }).waitFor();
    // The server decrypts the file for the player while the key is unlocked.
    await expect.poll(() => page.locator('video.player-video').evaluate((v: HTMLVideoElement) => v.readyState)).toBeGreaterThanOrEqual(1);
  });

  it('locks every encrypted video: no picture, no title, no playback', async () => {
    await page.goto(`${zv.url}/settings/security`);
    await status().getByText('1 encrypted video · 1 unlocked').waitFor();
    await page.getByRole('button', { name: 'Lock all', exact: true }).click();
    await toast('Encrypted videos locked');
    await status().getByText('1 encrypted video · all locked').waitFor();
    await page.getByRole('button', { name: 'Close settings' }).click();

    const card = page.locator(`article[data-id="${ocean}"]`);
    await card.locator('.card-title', { hasText: 'Locked video' }).waitFor();
    expect(await card.locator('img').count()).toBe(0);
    expect(await card.innerText()).not.toContain('Ocean Waves');
    await page.locator('.card-title', { hasText: 'Mountain Trail' }).waitFor();
    expect((await video(ocean)).locked).toBe(true);
    const media = await fetch(`${zv.url}/media/${ocean}/video.mp4`);
    expect(media.status).toBe(423);
  });

  it('unlocks it by password from the player', async () => {
    await page.locator(`article[data-id="${ocean}"] a[data-card]`).click();
    await page.getByText('This video is locked.').waitFor();
    await page.getByRole('heading', { name: 'Locked video', level: 1 }).waitFor();
    await page.getByRole('button', { name: 'Unlock…' }).click();
    const dialog = page.getByRole('dialog', { name: 'Unlock 1 video' });
    await dialog.getByLabel('Password for encrypted videos').fill('not the password');
    await dialog.getByRole('button', { name: 'Unlock' }).click();
    await dialog.getByText("that didn't unlock it").waitFor();
    await scan();
    await dialog.getByLabel('Password for encrypted videos').fill(PASSWORD);
    await dialog.getByRole('button', { name: 'Unlock' }).click();
    await toast('Unlocked 1 video');
    await page.getByRole('heading', { name: 'Ocean Waves', level: 1 }).waitFor();
    await expect.poll(() => page.locator('video.player-video').evaluate((v: HTMLVideoElement) => v.readyState)).toBeGreaterThanOrEqual(1);
  });

  it('locks the selection and unlocks it by recovery key, typed loosely', async () => {
    await page.getByRole('navigation', { name: 'Main' }).getByRole('link', { name: 'Library' }).click();
    await selectionAction('Ocean Waves', 'Lock');
    await toast('Locked 1 video');
    await page.locator(`article[data-id="${ocean}"]`).locator('.card-title', { hasText: 'Locked video' }).waitFor();

    // Decrypting needs the key: the server refuses while the video is locked.
    await bar().getByRole('button', { name: 'Encryption' }).click();
    await page.getByRole('menuitem', { name: 'Decrypt' }).click();
    await toast('unlock the video before decrypting it');

    await bar().getByRole('button', { name: 'Encryption' }).click();
    await page.getByRole('menuitem', { name: 'Unlock…' }).click();
    const dialog = page.getByRole('dialog', { name: 'Unlock 1 video' });
    await dialog.getByRole('radio', { name: 'Recovery key' }).click();
    await dialog.getByLabel('Recovery key').fill(recoveryKey.toLowerCase().replaceAll('-', ' '));
    await dialog.getByRole('button', { name: 'Unlock' }).click();
    await toast('Unlocked 1 video');
    await page.locator(`article[data-id="${ocean}"]`).locator('.card-title', { hasText: 'Ocean Waves' }).waitFor();
    await bar().getByRole('button', { name: 'Clear selection' }).click();
  });

  it('unlocks everything with the recovery file and its passphrase', async () => {
    await zv.api('POST', '/api/vault/lock', {});
    await page.goto(`${zv.url}/settings/security`);
    await status().getByText('1 encrypted video · all locked').waitFor();
    await page.getByRole('button', { name: 'Unlock all' }).click();
    const dialog = page.getByRole('dialog', { name: 'Unlock encrypted videos' });
    await dialog.getByRole('radio', { name: 'Recovery file' }).click();
    await dialog.getByLabel('Recovery file (.zvkey)').setInputFiles({ name: 'zv Recovery Key.zvkey', mimeType: 'application/octet-stream', buffer: Buffer.from(recoveryFile) });
    await dialog.getByRole('button', { name: 'Unlock' }).click();
    await dialog.getByLabel('Passphrase of the recovery file').fill('not it at all');
    await dialog.getByRole('button', { name: 'Open the file' }).click();
    // A wrong passphrase asks again.
    await dialog.getByText("That passphrase didn't open the file.").waitFor();
    await scan();
    await dialog.getByLabel('Passphrase of the recovery file').fill(PASSPHRASE);
    await dialog.getByRole('button', { name: 'Open the file' }).click();
    await toast('Unlocked 1 video');
    await status().getByText('1 encrypted video · 1 unlocked').waitFor();
  });

  it('changes the password with the recovery key; only the new password unlocks', async () => {
    await page.getByRole('button', { name: 'Change the password' }).click();
    const dialog = page.getByRole('dialog', { name: 'Change the password for encrypted videos' });
    await dialog.getByRole('radio', { name: 'Recovery key' }).click();
    await dialog.getByLabel('Recovery key').fill(recoveryKey);
    await dialog.getByLabel(/^New password/).fill(NEW_PASSWORD);
    await dialog.getByLabel('Repeat the new password').fill(NEW_PASSWORD);
    await scan();
    await dialog.getByRole('button', { name: 'Change' }).click();
    await toast('Password changed');

    await page.getByRole('button', { name: 'Lock all', exact: true }).click();
    await status().getByText('1 encrypted video · all locked').waitFor();
    await page.getByRole('button', { name: 'Unlock all' }).click();
    const unlock = page.getByRole('dialog', { name: 'Unlock encrypted videos' });
    await unlock.getByLabel('Password for encrypted videos').fill(PASSWORD);
    await unlock.getByRole('button', { name: 'Unlock' }).click();
    await unlock.getByText("that didn't unlock it").waitFor();
    await unlock.getByLabel('Password for encrypted videos').fill(NEW_PASSWORD);
    await unlock.getByRole('button', { name: 'Unlock' }).click();
    await toast('Unlocked 1 video');
    await status().getByText('1 encrypted video · 1 unlocked').waitFor();
  });

  it('decrypts the video from the library', async () => {
    await page.getByRole('button', { name: 'Close settings' }).click();
    await selectionAction('Ocean Waves', 'Decrypt');
    await toast('Decrypting 1 video');
    await expect.poll(async () => (await video(ocean)).encrypted).toBe(false);
    await settle(zv);
    const files = folder(ocean);
    expect(files).toContain('video.mp4');
    expect(files.filter((f) => f.endsWith('.zvenc'))).toEqual([]);
    expect(existsSync(join(zv.dataDir, 'library', ocean, 'video.mp4'))).toBe(true);
    expect((await video(ocean)).title).toBe('Ocean Waves');
    await page.goto(`${zv.url}/settings/security`);
    await status().getByText('0 encrypted videos · all locked').waitFor();
  });
});

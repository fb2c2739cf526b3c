import { spawn, type ChildProcess } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { axeScan, describeViolations, freePort, launch } from './harness';

// Pairing over the real sharing listener: the server runs as the desktop app's back end (its
// launch secrets on standard input), the "Mac" browser carries the app's token and a stand-in
// bridge, and a second browser reaches the library only through the loopback sharing listener.

const TOKEN = 'e2e-desktop-token-0123456789abcdef0123456789';
const NATIVE = 'e2e-native-secret-0123456789abcdef0123456789';

let child: ChildProcess;
let dataDir: string;
let mac: string;
let lan: string;
let browser: Browser;
let macCtx: BrowserContext;
let page: Page;
let out = '';

async function startDesktop(): Promise<void> {
  const bin = process.env.ZV_BIN;
  if (!bin) throw new Error('ZV_BIN is not set (the zv binary to test against)');
  const port = await freePort();
  const sharePort = await freePort();
  dataDir = mkdtempSync(join(tmpdir(), 'zv-web-desktop-'));
  child = spawn(bin, ['-desktop'], {
    env: { ...process.env, ZV_ADDR: `127.0.0.1:${port}`, ZV_SHARE_ADDR: `127.0.0.1:${sharePort}`, ZV_DATA_DIR: dataDir, ZV_DEV: '' },
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  child.stderr!.on('data', (d) => (out += d));
  // Standard input stays open for as long as the server shall run.
  child.stdin!.write(`${TOKEN}\n${NATIVE}\n`);
  const line = await new Promise<string>((resolve, reject) => {
    let buf = '';
    child.stdout!.on('data', (d) => {
      buf += d;
      const nl = buf.indexOf('\n');
      if (nl >= 0) resolve(buf.slice(0, nl));
    });
    child.once('exit', (code) => reject(new Error(`zv exited with ${code}:\n${out}`)));
  });
  const hello = JSON.parse(line) as { port: number };
  mac = `http://127.0.0.1:${hello.port}`;
  lan = `http://127.0.0.1:${sharePort}`;
}

beforeAll(async () => {
  await startDesktop();
  browser = await launch();
  macCtx = await browser.newContext({ viewport: { width: 1280, height: 800 }, extraHTTPHeaders: { 'X-ZV-Token': TOKEN } });
  macCtx.setDefaultTimeout(60_000);
  await macCtx.addInitScript(() => {
    (window as unknown as { zvNative: unknown }).zvNative = async (name: string) => (name === 'lockInfo' ? { method: 'password' } : undefined);
  });
  page = await macCtx.newPage();
});

afterAll(async () => {
  await browser?.close();
  if (child && child.exitCode === null) {
    const done = new Promise((r) => child.once('exit', r));
    child.stdin!.end();
    await done;
  }
  if (dataDir) rmSync(dataDir, { recursive: true, force: true });
});

async function newDevice(): Promise<{ ctx: BrowserContext; p: Page }> {
  const ctx = await browser.newContext({ viewport: { width: 390, height: 844 } });
  ctx.setDefaultTimeout(60_000);
  return { ctx, p: await ctx.newPage() };
}

describe('pairing over the sharing listener', () => {
  let code = '';

  it('turns sharing on and makes a pairing code on the Mac', async () => {
    await page.goto(`${mac}/settings/sharing`);
    await page.getByRole('heading', { name: 'Sharing', level: 2 }).waitFor();
    await page.getByLabel('Share on the local network').check();
    await page.getByRole('button', { name: 'Make a pairing code' }).click();
    const digits = page.getByLabel(/^Pairing code /);
    await digits.waitFor();
    code = (await digits.innerText()).replace(/\D/g, '');
    expect(code).toMatch(/^\d{8}$/);
  });

  it('pairs a device by typing the code, and the device sees only its tabs', async () => {
    const { ctx, p } = await newDevice();
    await p.goto(lan);
    await p.getByRole('heading', { name: 'Pair this device' }).waitFor();
    const v = await axeScan(p);
    expect(v, describeViolations(v)).toEqual([]);
    await p.getByLabel('Pairing code').fill(`${code.slice(0, 4)} ${code.slice(4)}`);
    await p.getByLabel("This device's name").fill('Test phone');
    await p.getByRole('button', { name: 'Pair' }).click();
    await p.getByRole('link', { name: 'Settings' }).click();
    const dialog = p.getByRole('dialog', { name: 'Settings' });
    await dialog.getByRole('heading', { name: 'General', level: 2 }).waitFor();
    const tabs = await dialog.getByRole('navigation', { name: 'Settings sections' }).getByRole('link').allInnerTexts();
    expect(tabs).toEqual(['General', 'Library', 'Player', 'Organize', 'About']);
    await ctx.close();
    // The Mac's list shows the new device.
    await page.getByText('Test phone').waitFor();
  });

  it('pairs another device from a picture of the QR code on the Mac', async () => {
    await page.getByRole('button', { name: 'Make a pairing code' }).click();
    const qr = page.getByRole('img', { name: /^QR code of / });
    await qr.waitFor();
    const photo = await qr.screenshot();
    const { ctx, p } = await newDevice();
    await p.goto(lan);
    await p.getByLabel('Use a photo of the QR code').setInputFiles({ name: 'qr.png', mimeType: 'image/png', buffer: photo });
    await p.getByRole('link', { name: 'Settings' }).waitFor();
    await ctx.close();
    await page.getByText('Browser').first().waitFor();
  });
});

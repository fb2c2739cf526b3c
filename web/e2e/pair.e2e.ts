import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import type { Browser, BrowserContext, Page, Route } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { axeScan, describeViolations, launch, startZv, type Zv } from './harness';

// A device on the network: the pairing screen (typed code, the code in the link, a photo of
// the QR code), "locked on your Mac", and the settings a paired device sees. The server's
// answers about this device (remote, paired, the Mac's lock) are played by the test; the rest
// is the real server.

const require = createRequire(import.meta.url);
const GOOD = '12345678';
const WRONG = "that code didn't work: check it on the Mac, or make a new one";

let zv: Zv;
let browser: Browser;

interface Device {
  context: BrowserContext;
  page: Page;
  paired: boolean;
  macLocked: boolean;
  pairs: Array<{ code: string; name: string }>;
}

async function device(userAgent?: string): Promise<Device> {
  const context = await browser.newContext({ viewport: { width: 390, height: 844 }, userAgent, hasTouch: true });
  context.setDefaultTimeout(60_000);
  const d: Device = { context, page: await context.newPage(), paired: false, macLocked: false, pairs: [] };
  await context.route('**/api/auth', (route: Route) =>
    route.fulfill({
      json: { enabled: true, authed: d.paired && !d.macLocked, mode: 'password', remote: true, paired: d.paired, mac_locked: d.macLocked },
    }),
  );
  await context.route('**/api/pair', async (route: Route) => {
    const body = route.request().postDataJSON() as { code: string; name: string };
    d.pairs.push(body);
    if (body.code !== GOOD) return route.fulfill({ status: 403, json: { error: WRONG } });
    d.paired = true;
    return route.fulfill({ json: { ok: true, device: { id: 1, name: body.name, created_at: Date.now(), last_seen_at: Date.now() } } });
  });
  return d;
}

async function qrPng(text: string): Promise<Buffer> {
  const { prepareZXingModule, writeBarcode } = await import('zxing-wasm/writer');
  const wasm = require.resolve('zxing-wasm/writer/zxing_writer.wasm');
  prepareZXingModule({ overrides: { wasmBinary: readFileSync(wasm).buffer as ArrayBuffer, locateFile: () => wasm } });
  const r = await writeBarcode(text, { format: 'QRCode', scale: 10 });
  if (!r.image) throw new Error(r.error || 'no QR image');
  return Buffer.from(await r.image.arrayBuffer());
}

const pairHeading = (p: Page) => p.getByRole('heading', { name: 'Pair this device' });
const inLibrary = (p: Page) => p.getByRole('link', { name: 'Settings' });

beforeAll(async () => {
  zv = await startZv();
  browser = await launch();
});

afterAll(async () => {
  await browser?.close();
  await zv?.dispose();
});

describe('pairing a device', () => {
  it('pairs by typing the code, with the device name from the browser', async () => {
    const d = await device('Mozilla/5.0 (iPhone; CPU iPhone OS 17_4 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.4 Mobile/15E148 Safari/604.1');
    await d.page.goto(zv.url);
    await pairHeading(d.page).waitFor();
    expect(await d.page.getByLabel("This device's name").inputValue()).toBe('iPhone');
    const v = await axeScan(d.page);
    expect(v, describeViolations(v)).toEqual([]);

    await d.page.getByLabel('Pairing code').fill('1111 2222');
    await d.page.getByRole('button', { name: 'Pair' }).click();
    await d.page.getByText(WRONG).waitFor();

    await d.page.getByLabel('Pairing code').fill('1234-5678');
    await d.page.getByLabel("This device's name").fill('Kitchen phone');
    await d.page.getByRole('button', { name: 'Pair' }).click();
    await inLibrary(d.page).waitFor();
    expect(d.pairs).toEqual([
      { code: '11112222', name: 'iPhone' },
      { code: GOOD, name: 'Kitchen phone' },
    ]);
    await d.context.close();
  });

  it('pairs at once from the link with the code in it, and drops the code from the address', async () => {
    const d = await device();
    await d.page.goto(`${zv.url}/?pair=${GOOD}`);
    await inLibrary(d.page).waitFor();
    expect(d.pairs).toEqual([{ code: GOOD, name: 'Browser' }]);
    expect(new URL(d.page.url()).search).toBe('');
    await d.context.close();
  });

  it('pairs from a photo of the QR code', async () => {
    const d = await device();
    await d.page.goto(zv.url);
    await pairHeading(d.page).waitFor();
    await d.page.getByLabel('Use a photo of the QR code').setInputFiles({
      name: 'photo.png',
      mimeType: 'image/png',
      buffer: await qrPng(`http://192.168.1.20:8420/?pair=${GOOD}`),
    });
    await inLibrary(d.page).waitFor();
    expect(d.pairs.map((p) => p.code)).toEqual([GOOD]);
    await d.context.close();
  });

  it('says so when a photo holds no pairing code', async () => {
    const d = await device();
    await d.page.goto(zv.url);
    await pairHeading(d.page).waitFor();
    await d.page.getByLabel('Use a photo of the QR code').setInputFiles({ name: 'other.png', mimeType: 'image/png', buffer: await qrPng('WIFI:S:home;P:12345678;;') });
    await d.page.getByText('No pairing code found in that picture. Take the photo closer, or type the code.').waitFor();
    expect(d.pairs).toEqual([]);
    await d.context.close();
  });
});

describe('a paired device', () => {
  it('waits while the Mac is locked and comes in when it is unlocked', async () => {
    const d = await device();
    d.paired = true;
    d.macLocked = true;
    await d.page.goto(zv.url);
    await d.page.getByRole('heading', { name: 'zv is locked on your Mac' }).waitFor();
    const v = await axeScan(d.page);
    expect(v, describeViolations(v)).toEqual([]);
    d.macLocked = false;
    await inLibrary(d.page).waitFor();
    await d.context.close();
  });

  it('sees only its own settings tabs', async () => {
    const d = await device();
    d.paired = true;
    await d.page.goto(`${zv.url}/settings/security`);
    const dialog = d.page.getByRole('dialog', { name: 'Settings' });
    await dialog.waitFor();
    const names = await dialog.getByRole('navigation', { name: 'Settings sections' }).getByRole('link').allInnerTexts();
    expect(names).toEqual(['General', 'Library', 'Player', 'Organize', 'About']);
    // The address asked for a tab it may not see: it gets the first one instead.
    await dialog.getByRole('heading', { name: 'General', level: 2 }).waitFor();
    await d.context.close();
  });
});

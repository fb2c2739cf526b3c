import type { Browser, BrowserContext, Page, Route } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { axeScan, describeViolations, launch, startZv, type Zv } from './harness';

// The page inside the desktop app: a stand-in "zvNative" records the bridge calls and answers
// like the app; the sharing routes (the app's alone) are played by a stand-in too. A second
// browser pairs from a picture of the QR code that the settings show.

let zv: Zv;
let browser: Browser;
let app: BrowserContext;
let page: Page;

const CODE = '24681357';
const share = {
  enabled: false,
  port: 8420,
  urls: [] as string[],
  devices: [{ id: 3, name: 'Kitchen phone', created_at: Date.now() - 86_400_000, last_seen_at: Date.now() - 60_000 }],
  active: false,
};
const shareCalls: string[] = [];

async function sharingStandIn(route: Route) {
  const req = route.request();
  const path = new URL(req.url()).pathname;
  shareCalls.push(`${req.method()} ${path}`);
  if (path === '/api/sharing' && req.method() === 'PUT') {
    share.enabled = (req.postDataJSON() as { enabled: boolean }).enabled;
    share.urls = share.enabled ? ['http://studio.local:8420', 'http://192.168.1.20:8420'] : [];
  }
  if (path === '/api/sharing/pair') {
    return route.fulfill({ json: { code: CODE, url: `http://192.168.1.20:8420/?pair=${CODE}`, urls: share.urls, expires_at: Date.now() + 600_000 } });
  }
  if (path.startsWith('/api/sharing/devices/')) {
    share.devices = share.devices.filter((d) => `/api/sharing/devices/${d.id}` !== path);
    return route.fulfill({ status: 204 });
  }
  return route.fulfill({ json: share });
}

type Calls = Array<[string, Record<string, unknown>]>;
const calls = (p: Page) => p.evaluate(() => (window as unknown as { __calls: Calls }).__calls);
const names = async (p: Page) => (await calls(p)).map(([n]) => n);

beforeAll(async () => {
  zv = await startZv();
  browser = await launch();
  app = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  app.setDefaultTimeout(60_000);
  await app.addInitScript(() => {
    const w = window as unknown as { __calls: unknown[]; zvNative: unknown };
    w.__calls = [];
    const answers: Record<string, unknown> = {
      lockInfo: { method: 'password', vaultKey: false },
      macIdle: { seconds: 0 },
      tabs: [{ id: 't1', title: 'zv', active: true }],
      windowState: { fullScreen: false },
    };
    w.zvNative = async (name: string, arg: Record<string, unknown>) => {
      w.__calls.push([name, arg]);
      return answers[name];
    };
  });
  await app.route('**/api/sharing', sharingStandIn);
  await app.route('**/api/sharing/**', sharingStandIn);
  page = await app.newPage();
});

afterAll(async () => {
  await browser?.close();
  await zv?.dispose();
});

function pngSize(b64: string): [number, number] {
  const bytes = Buffer.from(b64, 'base64');
  expect(bytes.subarray(1, 4).toString()).toBe('PNG');
  return [bytes.readUInt32BE(16), bytes.readUInt32BE(20)];
}

describe('inside the desktop app', () => {
  it('tells the app the page is ready, its theme, the job badge and the default icon', async () => {
    await page.goto(zv.url);
    await page.getByRole('link', { name: 'Settings' }).waitFor();
    await expect.poll(() => names(page)).toEqual(expect.arrayContaining(['pageReady', 'theme', 'badge', 'appIcon', 'tabs']));
    const got = await calls(page);
    expect(got).toEqual(expect.arrayContaining([['pageReady', { value: true }], ['theme', { value: 'dark' }], ['badge', { value: 0 }], ['appIcon', { png: null }]]));
  });

  it('hands the app a 512-pixel icon in the accent, and the theme when it changes', async () => {
    await page.goto(`${zv.url}/settings/general`);
    await page.getByRole('radio', { name: 'Teal' }).click();
    await expect.poll(async () => (await calls(page)).filter(([n, a]) => n === 'appIcon' && a.png).length).toBe(1);
    const [, arg] = (await calls(page)).find(([n, a]) => n === 'appIcon' && a.png)!;
    expect(pngSize(arg.png as string)).toEqual([512, 512]);
    await page.getByRole('radio', { name: 'Light' }).click();
    await expect.poll(async () => (await calls(page)).some(([n, a]) => n === 'theme' && a.value === 'light')).toBe(true);
    await page.getByRole('radio', { name: 'Indigo' }).click();
    await page.getByRole('radio', { name: 'Dark' }).click();
  });

  it('follows the app’s messages', async () => {
    await page.getByRole('button', { name: 'Close settings' }).click();
    await page.evaluate(() => (window as unknown as { zvDispatch: (n: string, v?: unknown) => void }).zvDispatch('navigate', '/home'));
    await expect.poll(() => new URL(page.url()).pathname).toBe('/home');
    await page.evaluate(() => (window as unknown as { zvDispatch: (n: string, v?: unknown) => void }).zvDispatch('settings'));
    await page.getByRole('dialog', { name: 'Settings' }).waitFor();
    await page.evaluate(() => (window as unknown as { zvDispatch: (n: string, v?: unknown) => void }).zvDispatch('imported', { count: 0, ok: false, status: 401 }));
    await page.getByText('Unlock zv to import').waitFor();
  });

  it('offers sharing: on, the addresses, a pairing code with its QR code, paired devices', async () => {
    await page.goto(`${zv.url}/settings/sharing`);
    await page.getByRole('heading', { name: 'Sharing', level: 2 }).waitFor();
    await page.getByText('Kitchen phone').waitFor();
    await page.getByLabel('Share on the local network').check();
    await page.getByText('http://studio.local:8420').waitFor();
    await page.getByRole('button', { name: 'Make a pairing code' }).click();
    await page.getByText('2468 1357').waitFor();
    const qr = page.getByRole('img', { name: /^QR code of / });
    await qr.waitFor();
    const v = await axeScan(page);
    expect(v, describeViolations(v)).toEqual([]);

    // A phone reads the picture of that QR code and pairs with the code in it.
    const photo = await qr.screenshot();
    const phone = await browser.newContext({ viewport: { width: 390, height: 844 } });
    phone.setDefaultTimeout(60_000);
    let paired = false;
    const pairs: unknown[] = [];
    await phone.route('**/api/auth', (r) => r.fulfill({ json: { enabled: false, authed: paired, remote: true, paired, mac_locked: false } }));
    await phone.route('**/api/pair', (r) => {
      pairs.push(r.request().postDataJSON());
      paired = true;
      return r.fulfill({ json: { ok: true, device: { id: 4, name: 'Browser', created_at: Date.now(), last_seen_at: null } } });
    });
    const p = await phone.newPage();
    await p.goto(zv.url);
    await p.getByLabel('Use a photo of the QR code').setInputFiles({ name: 'qr.png', mimeType: 'image/png', buffer: photo });
    await p.getByRole('link', { name: 'Settings' }).waitFor();
    expect(pairs).toEqual([{ code: CODE, name: 'Browser' }]);
    await phone.close();

    await page.getByRole('button', { name: 'Remove Kitchen phone' }).click();
    await page.getByText('No devices yet.').waitFor();
    expect(shareCalls).toContain('DELETE /api/sharing/devices/3');
    await page.getByLabel('Share on the local network').uncheck();
    await page.getByRole('button', { name: 'Make a pairing code' }).waitFor({ state: 'detached' });
  });
});

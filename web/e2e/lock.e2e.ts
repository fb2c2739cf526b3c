import type { Browser, BrowserContext, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { axeScan, describeViolations, launch, startZv, type Zv } from './harness';

// Locking: a password set in the settings, every tab of the browser locking together, the
// lock screen, and the automatic lock with its "Still there?" countdown.

let zv: Zv;
let browser: Browser;
let context: BrowserContext;
let one: Page;
let two: Page;
const PASSWORD = 'open sesame';

const locked = (p: Page) => p.getByRole('heading', { name: 'zv is locked' });
const ready = (p: Page) => p.getByRole('heading', { name: 'Your library is empty' });

async function openSecurity(p: Page) {
  await p.getByRole('link', { name: 'Settings' }).click();
  await p.getByRole('dialog', { name: 'Settings' }).waitFor();
  await p.getByRole('link', { name: 'Security' }).click();
  await p.getByRole('heading', { name: 'Security', level: 2 }).waitFor();
}

async function unlock(p: Page, password: string) {
  await p.getByLabel('Password', { exact: true }).fill(password);
  await p.getByRole('button', { name: 'Unlock' }).click();
}

beforeAll(async () => {
  zv = await startZv();
  browser = await launch();
  context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  context.setDefaultTimeout(60_000);
  one = await context.newPage();
  two = await context.newPage();
});

afterAll(async () => {
  await browser?.close();
  await zv?.dispose();
});

describe('lock journey', () => {
  it('sets a password in the settings', async () => {
    await one.goto(zv.url);
    await ready(one).waitFor();
    await openSecurity(one);
    await one.getByRole('button', { name: 'Set a password' }).click();
    // The vault's set-up form on the same tab has fields of the same names.
    const lock = one.getByRole('region', { name: 'App lock' });
    await lock.getByLabel(/^Password \(at least/).fill(PASSWORD);
    await lock.getByLabel('Repeat the password').fill(PASSWORD);
    await one.getByRole('button', { name: 'Set the password' }).click();
    await one.getByText('zv asks for its password in every browser.').waitFor();
    const auth = await zv.api<{ enabled: boolean }>('GET', '/api/auth');
    expect(auth.enabled).toBe(true);
    // This browser got a session with the change and carries on.
    await one.getByRole('button', { name: 'Lock now' }).waitFor();
  });

  it('locks every tab when one tab locks, and unlocks them together', async () => {
    await two.goto(zv.url);
    await ready(two).waitFor();
    await one.getByRole('button', { name: 'Lock now' }).click();
    await locked(one).waitFor();
    await locked(two).waitFor();
    expect(await one.title()).toBe('Locked · zv');

    const violations = await axeScan(two);
    expect(violations, describeViolations(violations)).toEqual([]);

    await unlock(two, 'not it');
    await two.getByText('wrong password').waitFor();
    await unlock(two, PASSWORD);
    await ready(two).waitFor();
    // The other tab notices the unlock by itself.
    await ready(one).waitFor();
  });

  it('sends a locked browser back to the lock screen when its session ends elsewhere', async () => {
    const other = await browser.newContext();
    const p = await other.newPage();
    await p.goto(zv.url);
    await locked(p).waitFor();
    await unlock(p, PASSWORD);
    await ready(p).waitFor();
    await other.clearCookies();
    // The next request answers 401: the page drops what it holds and shows the lock.
    await p.getByRole('link', { name: 'Home' }).click();
    await locked(p).waitFor();
    await other.close();
  });
});

describe('automatic lock', () => {
  it('asks "Still there?", carries on when answered, and locks every tab at zero', async () => {
    await one.goto(`${zv.url}/settings/security`);
    await one.getByRole('heading', { name: 'Security', level: 2 }).waitFor();
    await one.getByLabel('Lock automatically').selectOption({ label: 'After 1 minute' });
    // The settings route needs a session: ask through the page.
    await expect
      .poll(() => one.evaluate(() => fetch('/api/settings').then((r) => r.json()).then((s) => s.auto_lock_minutes)))
      .toBe(1);
    await one.getByRole('button', { name: 'Close settings' }).click();

    const ctx = await browser.newContext();
    ctx.setDefaultTimeout(60_000);
    await ctx.clock.install();
    const a = await ctx.newPage();
    const b = await ctx.newPage();
    await a.goto(zv.url);
    await unlock(a, PASSWORD);
    await ready(a).waitFor();
    await b.goto(zv.url);
    await ready(b).waitFor();

    await ctx.clock.fastForward(35_000);
    const still = a.getByRole('dialog', { name: 'Still there?' });
    await still.waitFor();
    await a.getByRole('timer').getByText(/zv locks in \d+ seconds?\./).waitFor();
    const scan = await axeScan(a);
    expect(scan, describeViolations(scan)).toEqual([]);
    await a.getByRole('button', { name: "I'm still here" }).click();
    await still.waitFor({ state: 'hidden' });

    await ctx.clock.fastForward(35_000);
    await still.waitFor();
    // The countdown's timer is set once the dialog has rendered: time runs on a step at a
    // time until it ends, so that a busy machine cannot set the timer after the clock passed.
    await expect
      .poll(
        async () => {
          await ctx.clock.fastForward(5_000);
          return locked(a).isVisible();
        },
        { timeout: 60_000 },
      )
      .toBe(true);
    await locked(b).waitFor();
    const auth = await a.evaluate(() => fetch('/api/auth').then((r) => r.json()));
    expect(auth).toMatchObject({ enabled: true, authed: false });
    await ctx.close();
  });
});

import { chromium } from 'playwright-core';
async function shot(url, out, w, h, fn, prefs) {
  const b = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox','--disable-gpu'] });
  const ctx = await b.newContext({ viewport: { width: w, height: h }, hasTouch: w < 600, isMobile: w < 600 });
  const p = await ctx.newPage();
  p.on('pageerror', e => console.log('pageerror:', e.message));
  if (prefs) await p.addInitScript((t) => localStorage.setItem('zv:prefs', JSON.stringify({state: JSON.parse(t), version: 0})), JSON.stringify(prefs));
  await p.goto(url);
  await p.waitForSelector('article[data-id]', {timeout: 5000}).catch(() => console.log('no cards', url));
  if (fn) await fn(p);
  await p.waitForTimeout(1000);
  await p.screenshot({ path: out });
  }
const base = 'http://127.0.0.1:5999';
await shot(base + '/home', '/tmp/web1mock/home.png', 1440, 900);
await shot(base + '/', '/tmp/web1mock/filters-light.png', 1440, 900, async p => { await p.getByRole('button', {name: 'Filters'}).click(); await p.getByRole('checkbox', {name: /^Select/}).nth(1).click(); await p.getByRole('checkbox', {name: /^Select/}).nth(3).click(); }, { theme: 'light', accent: 'teal' });
await shot(base + '/', '/tmp/web1mock/list.png', 1440, 900, null, { libraryView: 'list' });
await shot(base + '/', '/tmp/web1mock/upload.png', 1440, 900, async p => { await p.getByRole('button', {name: 'Appearance'}).click(); });

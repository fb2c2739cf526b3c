import { chromium } from 'playwright-core';
const [,, url, out, w, h, theme] = process.argv;
const b = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox','--disable-gpu','--disable-quic','--no-first-run','--disable-background-networking','--disable-component-update','--disable-sync'] });
const ctx = await b.newContext({ viewport: { width: Number(w), height: Number(h) }, deviceScaleFactor: 1, hasTouch: Number(w) < 600, isMobile: Number(w) < 600 });
const p = await ctx.newPage();
p.on('console', m => console.log('console:', m.text()));
p.on('pageerror', e => console.log('pageerror:', e.message));
if (theme) { await p.addInitScript((t) => localStorage.setItem('zv:prefs', JSON.stringify({state: JSON.parse(t), version: 0})), theme); }
await p.goto(url);
await p.waitForTimeout(4000);
await p.screenshot({ path: out });
await b.close();

import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { axeScan, describeViolations, launch, startZv, type Zv } from './harness';

// The editor on a letterboxed video: the bars are detected, the video is trimmed and cropped
// and regenerates while the editor follows; the crop rectangle stays inside the frame; the
// intro end is set and cleared; the edit is reverted; a second edit's original is dropped.

let zv: Zv;
let browser: Browser;
let page: Page;
let dir: string;
let id: string;

interface Full {
  status: string;
  width: number;
  height: number;
  duration: number;
  has_original: boolean;
  intro_end: number | null;
  v: { file: number; thumb: number; sprite: number };
}

const video = () => zv.api<Full>('GET', `/api/videos/${id}`);
const field = (name: string) => page.getByRole('spinbutton', { name, exact: true });
const num = async (name: string) => Number(await field(name).inputValue());

// The video is ready on its file number file, with nothing waiting or running for it. Polled,
// since processing takes as long as the shared machine needs.
async function settled(file: number) {
  const until = Date.now() + 90_000;
  for (;;) {
    const v = await video();
    const busy = await zv.api<{ items: unknown[] }>('GET', `/api/jobs?video_id=${id}&status=queued,running,paused`);
    if (v.status === 'ready' && v.v.file >= file && v.v.sprite > 0 && busy.items.length === 0) return;
    if (Date.now() > until) throw new Error(`video not settled: ${JSON.stringify(v)}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

beforeAll(async () => {
  dir = mkdtempSync(join(tmpdir(), 'zv-editor-fixtures-'));
  const file = join(dir, 'Letterbox.mp4');
  // A 4-second picture with black bars of 30 pixels above and below.
  execFileSync('ffmpeg', [
    '-hide_banner', '-loglevel', 'error', '-y',
    '-f', 'lavfi', '-i', 'testsrc2=size=320x180:rate=25:duration=4',
    '-f', 'lavfi', '-i', 'sine=frequency=330:duration=4',
    '-vf', 'pad=320:240:0:30:black',
    '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-g', '25',
    '-c:a', 'aac', '-shortest', '-movflags', '+faststart', file,
  ]);
  zv = await startZv();
  const fd = new FormData();
  fd.append('file', new Blob([new Uint8Array(readFileSync(file))]), 'Letterbox.mp4');
  const r = await fetch(`${zv.url}/api/upload`, { method: 'POST', body: fd });
  id = ((await r.json()) as { videos: { id: string }[] }).videos[0].id;
  await settled(1);
  browser = await launch();
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  context.setDefaultTimeout(60_000);
  page = await context.newPage();
});

afterAll(async () => {
  await browser?.close();
  await zv?.dispose();
  rmSync(dir, { recursive: true, force: true });
});

describe('editor journey', () => {
  it('opens the video and finds its black bars', async () => {
    await page.goto(`${zv.url}/edit/${id}`);
    await page.getByRole('heading', { name: 'Letterbox' }).waitFor();
    await page.getByText('Frame 320×240').waitFor();
    await page.getByRole('button', { name: 'Detect black bars' }).click();
    await page.getByText(/^Black bars found: cropping to \d+×\d+$/).waitFor();
    expect(await page.getByRole('checkbox', { name: 'Crop the picture' }).isChecked()).toBe(true);
    expect(await num('Top')).toBeGreaterThanOrEqual(28);
    expect(await num('Top')).toBeLessThanOrEqual(34);
    expect(await num('Height')).toBeGreaterThanOrEqual(170);
    expect(await num('Height')).toBeLessThanOrEqual(184);
    expect(await num('Width')).toBeGreaterThanOrEqual(310);
    // The preview shows the picture as the crop will leave it.
    await page.getByRole('checkbox', { name: 'Preview the result' }).check();
    await page.locator('.editor-stage.is-cropped').waitFor();
    expect(await page.getByRole('group', { name: /^Crop area/ }).count()).toBe(0);
    await page.getByRole('checkbox', { name: 'Preview the result' }).uncheck();
    await page.getByRole('group', { name: /^Crop area/ }).waitFor();
  });

  it('keeps the crop rectangle inside the frame and at least 32×32 while dragging', async () => {
    const saved = { x: await num('Left'), y: await num('Top'), w: await num('Width'), h: await num('Height') };
    const box = page.getByRole('group', { name: /^Crop area/ });
    // Far past the bottom right corner: the rectangle stops at the frame.
    let b = (await box.boundingBox())!;
    await page.mouse.move(b.x + b.width / 2, b.y + b.height / 2);
    await page.mouse.down();
    await page.mouse.move(b.x + b.width / 2 + 2000, b.y + b.height / 2 + 2000, { steps: 5 });
    await page.mouse.up();
    expect((await num('Left')) + (await num('Width'))).toBe(320);
    expect((await num('Top')) + (await num('Height'))).toBe(240);
    // The top left corner dragged far past the bottom right: the minimum size holds.
    b = (await box.boundingBox())!;
    const corner = box.locator('[data-handle="nw"]');
    const c = (await corner.boundingBox())!;
    await page.mouse.move(c.x + c.width / 2, c.y + c.height / 2);
    await page.mouse.down();
    await page.mouse.move(c.x + 3000, c.y + 3000, { steps: 5 });
    await page.mouse.up();
    expect(await num('Width')).toBe(32);
    expect(await num('Height')).toBe(32);
    expect((await num('Left')) + (await num('Width'))).toBeLessThanOrEqual(320);
    // Back to the detected rectangle through the fields.
    for (const [name, value] of [['Width', saved.w], ['Height', saved.h], ['Left', saved.x], ['Top', saved.y]] as const) {
      await field(name).fill(String(value));
      await field(name).press('Enter');
    }
    expect(await num('Height')).toBe(saved.h);
    expect(await num('Top')).toBe(saved.y);
  });

  it('trims and crops after a confirmation that lists the edit, and follows the job', async () => {
    await field('Start (seconds)').fill('1');
    await field('Start (seconds)').press('Enter');
    await field('End (seconds)').fill('3.5');
    await field('End (seconds)').press('Enter');
    // The handle moves by a tenth of a second with the arrow keys.
    await page.getByRole('slider', { name: 'Trim end' }).press('ArrowLeft');
    expect(await page.getByRole('slider', { name: 'Trim end' }).getAttribute('aria-valuenow')).toBe('3.4');
    await page.getByRole('button', { name: 'Apply edit…' }).click();
    const dialog = page.getByRole('dialog', { name: 'Apply this edit?' });
    const lines = await dialog.locator('li').allInnerTexts();
    expect(lines[0]).toBe('Trim: keep 0:01.0 to 0:03.4 (0:02.4 of 0:04.0).');
    expect(lines[1]).toMatch(/^Crop: keep \d+×\d+ pixels from \d+, \d+ \(of 320×240\)\.$/);
    expect(lines[2]).toBe('Mode: precise cut, re-encoded with the encoder from the settings.');
    expect(lines[3]).toBe('The current file becomes the backup, so you can revert this edit.');
    await dialog.getByRole('button', { name: 'Apply edit' }).click();
    await page.getByText('Edit applied — regenerating thumbnails and previews').waitFor({ timeout: 90_000 });
    const v = await video();
    expect(v.width).toBe(320);
    expect(v.height).toBeLessThanOrEqual(184);
    expect(v.duration).toBeGreaterThan(2.2);
    expect(v.duration).toBeLessThan(2.7);
    expect(v.has_original).toBe(true);
    await page.getByText(/^Frame 320×1\d\d$/).waitFor();
    await settled(2);
  });

  it('finds no bars any more on the cropped video', async () => {
    await page.getByRole('button', { name: 'Detect black bars' }).click();
    await page.getByText('No black bars detected').waitFor();
  });

  it('sets the intro end at the playhead and clears it', async () => {
    const t = page.locator('.timeline');
    const b = (await t.boundingBox())!;
    await page.mouse.click(b.x + b.width / 2, b.y + b.height / 2);
    await page.getByRole('button', { name: 'Intro ends at playhead' }).click();
    await page.getByText(/^The intro ends at 0:01\.\d\.$/).waitFor();
    const at = (await video()).intro_end!;
    expect(at).toBeGreaterThan(0.9);
    expect(at).toBeLessThan(1.5);
    await page.getByRole('button', { name: 'Clear intro end' }).click();
    await page.getByText('No intro end is set.').waitFor();
    expect((await video()).intro_end).toBe(null);
  });

  it('has no serious accessibility findings', async () => {
    const found = await axeScan(page);
    expect(found, describeViolations(found)).toEqual([]);
  });

  it('reverts to the original', async () => {
    await page.getByRole('button', { name: 'Revert to original' }).click();
    await page.getByRole('dialog', { name: 'Revert to the original?' }).getByRole('button', { name: 'Revert' }).click();
    await page.getByText('Original restored — regenerating thumbnails and previews').waitFor({ timeout: 90_000 });
    const v = await video();
    expect(v.height).toBe(240);
    expect(v.duration).toBeGreaterThan(3.9);
    await page.getByText('Frame 320×240').waitFor();
    await settled(3);
  });

  it('makes a fast cut and drops the kept original', async () => {
    await page.getByRole('radio', { name: 'Fast (cuts at key frames)' }).check();
    await field('Start (seconds)').fill('1');
    await field('Start (seconds)').press('Enter');
    await page.getByRole('button', { name: 'Apply edit…' }).click();
    const dialog = page.getByRole('dialog', { name: 'Apply this edit?' });
    await dialog.getByText('Mode: fast cut at key frames, without re-encoding (the cut may move to the nearest key frame).').waitFor();
    await dialog.getByRole('button', { name: 'Apply edit' }).click();
    await page.getByText('Edit applied — regenerating thumbnails and previews').waitFor({ timeout: 90_000 });
    await settled(4);
    await page.getByRole('button', { name: 'Delete original' }).click();
    await page.getByRole('dialog', { name: 'Delete the original?' }).getByRole('button', { name: 'Delete original' }).click();
    await page.getByText('No original is kept. The first edit keeps the current file as the original.').waitFor();
    expect((await video()).has_original).toBe(false);
  });
});

import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, join } from 'node:path';
import type { Zv } from './harness';

// Videos for the player journeys, made with ffmpeg's generated sources, and their upload.

export interface Made {
  dir: string;
  files: string[];
  dispose(): void;
}

const SOURCES = ['testsrc2', 'smptebars', 'rgbtestsrc', 'testsrc'];

export function makeVideos(names: string[], seconds: number): Made {
  const dir = mkdtempSync(join(tmpdir(), 'zv-player-fixtures-'));
  const files = names.map((name, i) => {
    const out = join(dir, `${name}.mp4`);
    execFileSync('ffmpeg', [
      '-hide_banner', '-loglevel', 'error', '-y',
      '-f', 'lavfi', '-i', `${SOURCES[i % SOURCES.length]}=size=320x180:rate=25:duration=${seconds}`,
      '-f', 'lavfi', '-i', `sine=frequency=${300 + i * 110}:duration=${seconds}`,
      '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-g', '25',
      '-c:a', 'aac', '-shortest', '-movflags', '+faststart', out,
    ]);
    return out;
  });
  return { dir, files, dispose: () => rmSync(dir, { recursive: true, force: true }) };
}

interface Lite {
  id: string;
  title: string;
  status: string;
}

// Uploads the files one by one and answers their videos in the same order.
export async function upload(zv: Zv, files: string[]): Promise<Lite[]> {
  const out: Lite[] = [];
  for (const f of files) {
    const form = new FormData();
    form.append('file', new Blob([readFileSync(f)], { type: 'video/mp4' }), basename(f));
    const r = await fetch(`${zv.url}/api/upload`, { method: 'POST', body: form });
    const text = await r.text();
    if (!r.ok) throw new Error(`upload ${f}: ${r.status} ${text}`);
    const body = JSON.parse(text) as { videos: Lite[] };
    out.push(...body.videos);
  }
  return out;
}

// Waits until no job is queued or running (the videos and their derived media are made).
export async function settle(zv: Zv, timeoutMs = 120_000): Promise<void> {
  const until = Date.now() + timeoutMs;
  for (;;) {
    const b = await zv.api<{ jobs: { queued: number; running: number } }>('GET', '/api/bootstrap');
    if (b.jobs.queued === 0 && b.jobs.running === 0) return;
    if (Date.now() > until) throw new Error(`jobs still running: ${JSON.stringify(b.jobs)}`);
    await new Promise((r) => setTimeout(r, 200));
  }
}

import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { TestProject } from 'vitest/node';

declare module 'vitest' {
  export interface ProvidedContext {
    fixtures: string;
  }
}

// Small videos made once per run with ffmpeg's generated sources.
function makeVideo(out: string, source: string, tone: number) {
  execFileSync('ffmpeg', [
    '-hide_banner', '-loglevel', 'error', '-y',
    '-f', 'lavfi', '-i', `${source}=size=320x180:rate=25:duration=2`,
    '-f', 'lavfi', '-i', `sine=frequency=${tone}:duration=2`,
    '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p',
    '-c:a', 'aac', '-shortest', '-movflags', '+faststart', out,
  ]);
}

export default function setup(project: TestProject) {
  const dir = mkdtempSync(join(tmpdir(), 'zv-web-fixtures-'));
  makeVideo(join(dir, 'Ocean Waves.mp4'), 'testsrc2', 440);
  makeVideo(join(dir, 'Mountain Trail.mp4'), 'smptebars', 660);
  copyFileSync(join(dir, 'Ocean Waves.mp4'), join(dir, 'Ocean Waves copy.mp4'));
  writeFileSync(join(dir, 'notes.txt'), 'not a video\n');
  project.provide('fixtures', dir);
  return () => rmSync(dir, { recursive: true, force: true });
}

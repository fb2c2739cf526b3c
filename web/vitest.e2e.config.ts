import { defineConfig } from 'vitest/config';

// Journeys in Chromium against the real server: one server per file, files one after another
// (the machines have two cores and the server transcodes).
export default defineConfig({
  test: {
    include: ['e2e/**/*.e2e.ts'],
    environment: 'node',
    globalSetup: ['e2e/global-setup.ts'],
    fileParallelism: false,
    testTimeout: 120_000,
    hookTimeout: 120_000,
    retry: 0,
    // Conditions are polled; the shared machines can be slow to render.
    expect: { poll: { timeout: 60_000, interval: 100 } },
  },
});

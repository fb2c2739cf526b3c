import { describe, expect, it } from 'vitest';
import { effectiveEncoder } from './encoders';

describe('effectiveEncoder', () => {
  it.each([
    ['videotoolbox', true, true, 'videotoolbox'],
    ['videotoolbox', false, true, 'x264'],
    ['videotoolbox', false, false, 'videotoolbox'],
    ['x264', true, true, 'x264'],
    ['x264', true, false, 'videotoolbox'],
    ['x264', false, false, 'x264'],
  ] as const)('%s with hardware %s and x264 %s runs %s', (requested, hardware, software, runs) => {
    expect(effectiveEncoder(requested, { hardware, software })).toBe(runs);
  });
});

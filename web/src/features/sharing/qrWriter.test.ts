import { describe, expect, it, vi } from 'vitest';

vi.mock('zxing-wasm/writer', () => ({ prepareZXingModule: () => undefined, writeBarcode: async () => ({}) }));
vi.mock('zxing-wasm/writer/zxing_writer.wasm?url', () => ({ default: '/assets/zxing_writer.wasm' }));
const { scalable } = await import('./qrWriter');

describe('the QR code as inline SVG', () => {
  it.each([
    [
      '<?xml version="1.0" standalone="no"?>\n<!DOCTYPE svg PUBLIC "-//W3C//DTD SVG 1.1//EN" "x.dtd">\n<svg width="296" height="296" version="1.1" xmlns="http://www.w3.org/2000/svg"><g/></svg>',
      '<svg viewBox="0 0 296 296" version="1.1" xmlns="http://www.w3.org/2000/svg"><g/></svg>',
    ],
    ['<svg width="10" height="12"><g/></svg>', '<svg viewBox="0 0 10 12"><g/></svg>'],
    ['<svg viewBox="0 0 5 5"><g/></svg>', '<svg viewBox="0 0 5 5"><g/></svg>'],
  ])('%s', (svg, want) => expect(scalable(svg)).toBe(want));

  it('refuses text that is no SVG', () => expect(() => scalable('<html/>')).toThrow());
});

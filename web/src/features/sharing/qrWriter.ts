import { prepareZXingModule, writeBarcode } from 'zxing-wasm/writer';
import wasmUrl from 'zxing-wasm/writer/zxing_writer.wasm?url';

// Drawing the pairing link as a QR code (an SVG), with the module served by zv itself.

prepareZXingModule({
  overrides: { locateFile: (path: string, prefix: string) => (path.endsWith('.wasm') ? wasmUrl : prefix + path) },
});

export async function qrSvg(text: string): Promise<string> {
  const r = await writeBarcode(text, { format: 'QRCode', ecLevel: 'M', scale: 8 });
  if (r.error) throw new Error(r.error);
  return scalable(r.svg);
}

// The writer's SVG as inline markup that scales to its box: no XML prologue, and a view box
// in place of its fixed width and height.
export function scalable(svg: string): string {
  const start = svg.indexOf('<svg');
  if (start < 0) throw new Error('no SVG in the QR code');
  return svg.slice(start).replace(/^<svg\b([^>]*?)\swidth="(\d+(?:\.\d+)?)"\s+height="(\d+(?:\.\d+)?)"/, '<svg$1 viewBox="0 0 $2 $3"');
}

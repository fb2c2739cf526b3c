import { prepareZXingModule, writeBarcode } from 'zxing-wasm/writer';
import wasmUrl from 'zxing-wasm/writer/zxing_writer.wasm?url';

// Drawing the pairing link as a QR code (an SVG), with the module served by zv itself.

prepareZXingModule({
  overrides: { locateFile: (path: string, prefix: string) => (path.endsWith('.wasm') ? wasmUrl : prefix + path) },
});

export async function qrSvg(text: string): Promise<string> {
  const r = await writeBarcode(text, { format: 'QRCode', ecLevel: 'M', scale: 8 });
  if (r.error) throw new Error(r.error);
  return r.svg;
}

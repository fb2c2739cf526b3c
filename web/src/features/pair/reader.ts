import { prepareZXingModule, readBarcodes } from 'zxing-wasm/reader';
import wasmUrl from 'zxing-wasm/reader/zxing_reader.wasm?url';
import { codeFromQr, qrCrops } from './code';

// Reading a pairing code from a photo of the QR code. The WebAssembly module is served by zv
// itself (never fetched from elsewhere) and loaded only when someone pairs by photo.

prepareZXingModule({
  overrides: { locateFile: (path: string, prefix: string) => (path.endsWith('.wasm') ? wasmUrl : prefix + path) },
});

async function decode(file: Blob): Promise<ImageBitmap> {
  return createImageBitmap(file);
}

// The first pairing code found in the photo, trying the crops and sizes in turn.
export async function codeFromPhoto(file: Blob): Promise<string | null> {
  const bitmap = await decode(file);
  try {
    for (const c of qrCrops(bitmap.width, bitmap.height)) {
      const canvas = document.createElement('canvas');
      canvas.width = c.dw;
      canvas.height = c.dh;
      const g = canvas.getContext('2d', { willReadFrequently: true });
      if (!g) return null;
      g.drawImage(bitmap, c.sx, c.sy, c.sw, c.sh, 0, 0, c.dw, c.dh);
      const results = await readBarcodes(g.getImageData(0, 0, c.dw, c.dh), {
        formats: ['QRCode'],
        tryHarder: true,
        maxNumberOfSymbols: 4,
      });
      for (const r of results) {
        const code = r.isValid ? codeFromQr(r.text) : null;
        if (code) return code;
      }
    }
    return null;
  } finally {
    bitmap.close();
  }
}

import { Resvg } from '@resvg/resvg-js';

// The maskable icon keeps its glyph inside the central safe circle and fills the whole square.
export function maskable(svg: string): string {
  const inner = svg.replace(/^<svg[^>]*>/, '').replace(/<\/svg>\s*$/, '').replace(/<rect[^>]*\/>/, '');
  const fill = /fill="(#[0-9a-fA-F]{6})"/.exec(svg)?.[1] ?? '#7c83ff';
  return `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 64 64"><rect width="64" height="64" fill="${fill}"/><g transform="translate(12.8 12.8) scale(0.6)">${inner}</g></svg>`;
}

function png(svg: string, size: number): Uint8Array {
  return new Resvg(svg, { fitTo: { mode: 'width', value: size } }).render().asPng();
}

// [file name, PNG bytes] for every icon the entry page and the manifest name.
export function renderIcons(svg: string): Array<[string, Uint8Array]> {
  return [
    ['favicon-32.png', png(svg, 32)],
    ['apple-touch-icon.png', png(maskable(svg), 180)],
    ['icon-192.png', png(svg, 192)],
    ['icon-512.png', png(svg, 512)],
    ['icon-maskable-512.png', png(maskable(svg), 512)],
  ];
}

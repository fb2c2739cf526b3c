import { describe, expect, it } from 'vitest';
import { codeFromAddress, codeFromQr, defaultDeviceName, qrCrops, typedCode } from './code';

describe('the code a QR code carries', () => {
  it.each<[string, string | null]>([
    ['http://macbook.local:8420/?pair=01234567', '01234567'],
    ['http://192.168.1.20:8420/?pair=99999999', '99999999'],
    ['https://zv.example/?x=1&pair=12345678#top', '12345678'],
    ['http://macbook.local:8420/watch/abc?pair=00000000', '00000000'],
    ['01234567', '01234567'],
    ['  01234567\n', '01234567'],
    ['http://macbook.local:8420/?pair=1234567', null],
    ['http://macbook.local:8420/?pair=123456789', null],
    ['http://macbook.local:8420/?pair=1234abcd', null],
    ['http://macbook.local:8420/', null],
    ['ftp://macbook.local/?pair=01234567', null],
    ['javascript:alert(1)//?pair=01234567', null],
    ['1234567', null],
    ['123456789', null],
    ['1234 5678', null],
    ['code 12345678', null],
    ['WIFI:S:home;P:12345678;;', null],
    ['', null],
  ])('%j → %j', (text, want) => {
    expect(codeFromQr(text)).toBe(want);
  });
});

describe('a typed code', () => {
  it.each([
    ['12345678', '12345678'],
    ['1234 5678', '12345678'],
    ['1234-5678', '12345678'],
    [' 12 34 56 78 ', '12345678'],
    ['abc', ''],
  ])('%j keeps the digits %j', (text, want) => expect(typedCode(text)).toBe(want));
});

describe('the code in the address', () => {
  it.each<[string, string | null]>([
    ['?pair=01234567', '01234567'],
    ['?a=1&pair=87654321', '87654321'],
    ['?pair=0123', null],
    ['', null],
  ])('%j → %j', (search, want) => expect(codeFromAddress(search)).toBe(want));
});

describe('the default device name', () => {
  const UA = {
    iphone: 'Mozilla/5.0 (iPhone; CPU iPhone OS 17_4 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.4 Mobile/15E148 Safari/604.1',
    ipad: 'Mozilla/5.0 (iPad; CPU OS 16_6 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/16.6 Mobile/15E148 Safari/604.1',
    ipadDesktop: 'Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.4 Safari/605.1.15',
    androidPhone: 'Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/124.0 Mobile Safari/537.36',
    androidTablet: 'Mozilla/5.0 (Linux; Android 13; SM-X710) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/124.0 Safari/537.36',
    windows: 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/124.0 Safari/537.36',
    linux: 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/124.0 Safari/537.36',
  };
  it.each<[string, string, number, string]>([
    ['an iPhone', UA.iphone, 5, 'iPhone'],
    ['an iPad', UA.ipad, 5, 'iPad'],
    ['an iPad asking for the desktop site', UA.ipadDesktop, 5, 'iPad'],
    ['a Mac', UA.ipadDesktop, 0, 'Mac'],
    ['an Android phone', UA.androidPhone, 5, 'Android phone'],
    ['an Android tablet', UA.androidTablet, 5, 'Android tablet'],
    ['a Windows PC', UA.windows, 0, 'Windows PC'],
    ['anything else', UA.linux, 0, 'Browser'],
    ['no user agent', '', 0, 'Browser'],
  ])('%s is %j', (_what, ua, touch, want) => {
    const name = defaultDeviceName(ua, touch);
    expect(name).toBe(want);
    expect(name.length).toBeLessThanOrEqual(60);
  });
});

describe('where a photo is searched', () => {
  it('a large photo: whole at 1600, centre 60% at 1400, whole at 1000, centre 40% at 1000, whole at 2400', () => {
    expect(qrCrops(4000, 3000)).toEqual([
      { sx: 0, sy: 0, sw: 4000, sh: 3000, dw: 1600, dh: 1200 },
      { sx: 800, sy: 600, sw: 2400, sh: 1800, dw: 1400, dh: 1050 },
      { sx: 0, sy: 0, sw: 4000, sh: 3000, dw: 1000, dh: 750 },
      { sx: 1200, sy: 900, sw: 1600, sh: 1200, dw: 1000, dh: 750 },
      { sx: 0, sy: 0, sw: 4000, sh: 3000, dw: 2400, dh: 1800 },
    ]);
  });
  it('a small picture is never enlarged and the same pass is not tried twice', () => {
    expect(qrCrops(800, 600)).toEqual([
      { sx: 0, sy: 0, sw: 800, sh: 600, dw: 800, dh: 600 },
      { sx: 160, sy: 120, sw: 480, sh: 360, dw: 480, dh: 360 },
      { sx: 240, sy: 180, sw: 320, sh: 240, dw: 320, dh: 240 },
    ]);
  });
});

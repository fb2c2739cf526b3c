// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { appLinkPath } from './bridgeLink';

const ORIGIN = 'http://127.0.0.1:8420';

function link(html: string): Element {
  document.body.innerHTML = html;
  // The click lands on the innermost element, as it would.
  return document.body.querySelector('[data-hit]') ?? document.body.firstElementChild!;
}

describe('appLinkPath', () => {
  it.each<[string, string | null]>([
    ['<a href="/watch/abc">x</a>', '/watch/abc'],
    ['<a href="/?q=sea&sort=added#top"><span data-hit>x</span></a>', '/?q=sea&sort=added#top'],
    [`<a href="${ORIGIN}/playlists/p1">x</a>`, '/playlists/p1'],
    ['<a href="http://example.test/watch/abc">x</a>', null],
    ['<a href="/media/abc/download" download>x</a>', null],
    ['<a href="/media/abc/video.mp4">x</a>', null],
    ['<a href="/api/videos">x</a>', null],
    ['<a href="/jobs" target="_blank">x</a>', null],
    ['<a href="/jobs" target="_self">x</a>', '/jobs'],
    ['<button>x</button>', null],
  ])('%s → %s', (html, want) => {
    expect(appLinkPath(link(html), `${ORIGIN}/home`)).toBe(want);
  });
});

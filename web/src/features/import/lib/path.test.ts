import { describe, expect, it } from 'vitest';
import { baseName, completionBase, completions, crumbs, importLabel, join, moveQuestion, placeLabel } from './path';

describe('crumbs', () => {
  it.each([
    ['/', [['/', '/']]],
    ['/home/ann/Videos', [['/', '/'], ['home', '/home'], ['ann', '/home/ann'], ['Videos', '/home/ann/Videos']]],
    ['/mnt//disk/', [['/', '/'], ['mnt', '/mnt'], ['disk', '/mnt/disk']]],
  ])('%s', (path, want) => expect(crumbs(path).map((c) => [c.label, c.path])).toEqual(want));
});

describe('join and baseName', () => {
  it.each([
    ['/', 'home', '/home'],
    ['/home', 'ann', '/home/ann'],
    ['/home/', 'ann', '/home/ann'],
  ])('join(%s, %s)', (dir, name, want) => expect(join(dir, name)).toBe(want));
  it.each([
    ['/', '/'],
    ['/home/ann', 'ann'],
    ['/home/ann/', 'ann'],
  ])('baseName(%s)', (p, want) => expect(baseName(p)).toBe(want));
});

describe('importLabel', () => {
  it.each([
    [[], '/media/films', 'Import “films”'],
    [['/media/films/a.mp4'], '/media/films', 'Import “a.mp4”'],
    [['/media/a', '/media/b'], '/media', 'Import 2 items'],
  ])('%o in %s', (sel, cur, want) => expect(importLabel(sel, cur)).toBe(want));
});

describe('placeLabel', () => {
  it.each([
    ['/home/ann', 0, 'Home'],
    ['/home/ann/Videos', 1, 'Videos'],
    ['/Volumes/Archive', 2, 'Archive'],
    ['/mnt/usb', 0, 'usb'],
    ['/', 3, 'Computer'],
  ])('%s at %i', (root, i, want) => expect(placeLabel(root, i)).toBe(want));
});

describe('typed paths and the move question', () => {
  it.each([
    ['/home/ann/Vi', '/home/ann'],
    ['/ho', '/'],
    ['Videos', null],
  ])('completes %s inside %s', (typed, base) => {
    expect(completionBase(typed)).toBe(base);
  });

  it('offers the subfolders that begin with the typed text', () => {
    expect(completions('/home/ann/Vi', '/home/ann', ['Videos', 'Music', 'Vids'])).toEqual(['/home/ann/Videos', '/home/ann/Vids']);
    expect(completions('/', '/', ['home'])).toEqual(['/home']);
  });

  it.each([
    [3, 0, '/a', 'Move 3 videos from /a?'],
    [1, 1, '/a', 'Move 1 video and the videos of 1 folder from /a?'],
    [0, 2, '/b', 'Move the videos of 2 folders from /b?'],
    [0, 0, '/c', 'Move the videos from /c?'],
  ])('asks about %i files and %i folders', (files, folders, from, question) => {
    expect(moveQuestion(files, folders, from)).toBe(question);
  });
});

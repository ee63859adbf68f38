// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { resolveInboxDir } from '../../shared/files/folders';
import { fileIcon, formatSize, groupByDay, hidePath, readHiddenPaths, viewFiles, type ReceivedFile } from './receivedFiles';

const file = (name: string, mtimeMs: number, size = 10): ReceivedFile => ({ rawName: name, name, size, mtimeMs, fullPath: `/inbox/${name}` });

beforeEach(() => localStorage.clear());
afterEach(() => {
  delete window.__TELVANE_IPC__;
});

describe('received files', () => {
  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1536, '1.5 KB'],
    [5 * 1024 ** 2, '5.0 MB'],
    [3 * 1024 ** 3, '3.00 GB'],
  ])('size %i reads %s', (n, text) => expect(formatSize(n)).toBe(text));

  it.each([
    ['a.JPG', '📷'],
    ['song.opus', '🎵'],
    ['clip.mkv', '🎬'],
    ['notes.md', '📄'],
    ['archive.tar.gz', '📦'],
    ['.bashrc', '📦'],
  ])('%s has the icon %s', (name, icon) => expect(fileIcon(name)).toBe(icon));

  it('groups by local day: today, yesterday, earlier, unknown last', () => {
    const now = new Date(2026, 2, 1, 0, 30); // just after midnight, across a month end
    const at = (d: number, h: number) => new Date(2026, 1, d, h).getTime();
    const groups = groupByDay(
      [file('t', now.getTime() - 60_000 * 10), file('y', at(28, 23)), file('old', at(27, 12)), file('none', 0), file('neg', -5)],
      now,
    );
    expect(groups.map((g) => [g.heading, g.files.map((f) => f.name)])).toEqual([
      ['今天 (2026-03-01)', ['t']],
      ['昨天 (2026-02-28)', ['y']],
      ['更早 (2026-02-27)', ['old']],
      ['未知时间', ['none', 'neg']],
    ]);
  });

  it('hides a path until shown all; search and order apply to what is shown', () => {
    const all = [file('Beta.png', 3, 1), file('alpha.txt', 1, 30), file('gamma.log', 2, 20)];
    hidePath('/inbox/gamma.log');
    hidePath('/inbox/gamma.log');
    expect(readHiddenPaths()).toEqual(['/inbox/gamma.log']);
    const base = { hidden: readHiddenPaths(), showAll: false, search: '', order: 'newest' as const };
    expect(viewFiles(all, base)).toEqual({ files: [all[0], all[1]], hiddenCount: 1 });
    expect(viewFiles(all, { ...base, showAll: true, order: 'size' }).files.map((f) => f.name)).toEqual(['alpha.txt', 'gamma.log', 'Beta.png']);
    expect(viewFiles(all, { ...base, search: ' BET' }).files.map((f) => f.name)).toEqual(['Beta.png']);
    expect(viewFiles(all, { ...base, showAll: true, order: 'oldest' }).files.map((f) => f.name)).toEqual(['alpha.txt', 'gamma.log', 'Beta.png']);
    expect(viewFiles(all, { ...base, showAll: true, order: 'name' }).files.map((f) => f.name)).toEqual(['alpha.txt', 'Beta.png', 'gamma.log']);
  });

  it.each([
    ['appdata', '/data/app/Telvane-Inbox'],
    ['download', '/home/u/Downloads/Telvane-Inbox'],
  ])('the inbox of mode %s is %s', async (mode, dir) => {
    const invoke = vi.fn(async (_cmd: string, p: { directory: string }) => (p.directory === 'appData' ? '/data/app/' : '/home/u/Downloads'));
    window.__TELVANE_IPC__ = { invoke: invoke as never };
    localStorage.setItem('mobile:file-inbox-mode', mode);
    expect(await resolveInboxDir()).toBe(dir);
  });

  it('without a download folder the inbox lies under the application data', async () => {
    window.__TELVANE_IPC__ = {
      invoke: async (_c, p) => {
        if ((p as { directory: string }).directory === 'download') throw 'unknown path: download';
        return '/data/app';
      },
    };
    expect(await resolveInboxDir('download')).toBe('/data/app/Telvane-Inbox');
  });
});

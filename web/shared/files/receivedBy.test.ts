// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from 'vitest';
import { adoptLegacyReceivedFiles, filesReceivedBy, MAX_RECEIVED_PATHS, noteReceivedFile, readReceivedPaths } from './receivedBy';

const file = (name: string, mtimeMs = 5) => ({ fullPath: `/inbox/${name}`, name, mtimeMs });
const names = (list: Array<{ name: string }>) => list.map((f) => f.name);

beforeEach(() => localStorage.clear());

describe('files received by an account', () => {
  it("shows each account the files it received, and none of another's", () => {
    noteReceivedFile('/inbox/alice.pdf', 'alice');
    noteReceivedFile('/inbox/bob.pdf', 'bob');
    const all = [file('alice.pdf'), file('bob.pdf'), file('copied-in.pdf')];
    expect(names(filesReceivedBy(all, 'alice'))).toEqual(['alice.pdf']);
    expect(names(filesReceivedBy(all, 'bob'))).toEqual(['bob.pdf']);
    expect(filesReceivedBy(all, 'anon')).toEqual([]);
  });

  it('a name given again after its file went belongs to the account that received it last', () => {
    noteReceivedFile('/inbox/a.txt', 'alice');
    noteReceivedFile('/inbox/a.txt', 'bob');
    expect(readReceivedPaths('alice')).toEqual([]);
    expect(names(filesReceivedBy([file('a.txt')], 'bob'))).toEqual(['a.txt']);
  });

  it('keeps the newest paths of an account', () => {
    for (let i = 0; i <= MAX_RECEIVED_PATHS; i++) noteReceivedFile(`/inbox/${i}`, 'alice');
    const kept = readReceivedPaths('alice');
    expect(kept).toHaveLength(MAX_RECEIVED_PATHS);
    expect(kept[0]).toBe('/inbox/1');
  });

  it("an older version's files are the account's signed in at the first start, else nobody's", () => {
    adoptLegacyReceivedFiles('alice', 100);
    adoptLegacyReceivedFiles('bob', 200);
    noteReceivedFile('/inbox/new-bob.pdf', 'bob');
    const all = [file('old.pdf', 50), file('new-bob.pdf', 150), file('later-unnoted.pdf', 150)];
    expect(names(filesReceivedBy(all, 'alice'))).toEqual(['old.pdf']);
    expect(names(filesReceivedBy(all, 'bob'))).toEqual(['new-bob.pdf']);
    localStorage.clear();
    adoptLegacyReceivedFiles('anon', 100);
    expect(filesReceivedBy(all, 'alice')).toEqual([]);
  });
});

// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from 'vitest';
import { installFakeBridge } from '../../shared/testing/fakeBridge';
import { onClear, sendPickedFolder, type FileActionContext } from './fileActions';
import {
  appendTransferHistory,
  fileErrorPhaseLabel,
  logFileError,
  readFileErrorLog,
  readTransferHistory,
} from './fileLog';
import type { FileReceiveRow } from './fileReceiver';
import { isResumeRecord, parseJsonKeepingBigInts, parseMetaBody } from './fileRecords';
import type { FileSender, FileTransferProgress } from './fileSender';
import { formatBytes, formatRemaining, formatSpeed } from './format';
import { readInboxMode } from './inboxMode';
import { closedBanner, panelTotals, ReceiveSpeeds } from './panelModel';
import { describeFolderListing, pickFiles, pickFolder } from './pickers';
import { ownKey } from '../../shared/auth/accountKeys';

beforeEach(() => localStorage.clear());

describe('records', () => {
  it.each([
    ['BAAAAAAAAAAB', true],
    ['AwAAAAAAAAAB', false],
    ['', false],
    ['%%%', false],
    ['BA', false],
    [Uint8Array.of(4), true],
    [Uint8Array.of(3, 4), false],
    [new Uint8Array(0), false],
  ])('isResumeRecord(%j) is %s', (record, want) => expect(isResumeRecord(record)).toBe(want));

  it('keeps big integers exact, never inside strings', () => {
    expect(parseJsonKeepingBigInts('{"id":18446744073709551615,"n":"12345678901234567890","s":-5,"f":1.5e3}')).toEqual({
      id: '18446744073709551615',
      n: '12345678901234567890',
      s: -5,
      f: 1500,
    });
    expect(parseMetaBody(new TextEncoder().encode('{"id":7037032031720577760,"name":"a\\"b","size":5,"total_chunks":1}'))).toMatchObject({
      id: '7037032031720577760',
      name: 'a"b',
      size: 5,
      sizeExact: 5n,
      totalChunks: 1,
    });
    expect(parseMetaBody(new TextEncoder().encode('{"id":"12","name":"x"}'))).toMatchObject({ id: '12', size: 0, totalChunks: 0 });
  });
});

describe('history and error log', () => {
  it('keeps the last 50 history entries and the newest 40 error entries', () => {
    for (let i = 1; i <= 51; i++) {
      appendTransferHistory({ id: String(i), name: 'n', size: 1, direction: 'send', timestamp: i, status: 'sent' });
    }
    expect(readTransferHistory()).toHaveLength(50);
    expect(readTransferHistory()[0].id).toBe('2');
    for (let i = 1; i <= 41; i++) logFileError('receive', `e${i}`);
    const log = readFileErrorLog();
    expect(log).toHaveLength(40);
    expect(log[0].message).toBe('e41');
    expect(log[39].message).toBe('e2');
  });

  it('cuts long texts and drops malformed entries', () => {
    logFileError('resume', 'm'.repeat(600), 'f'.repeat(300));
    expect(readFileErrorLog()[0].message).toHaveLength(500);
    expect(readFileErrorLog()[0].fileName).toHaveLength(200);
    localStorage.setItem(ownKey('mobile:file-error-log'), JSON.stringify([{ ts: 'x', message: 'a' }, { ts: 1, message: 'ok' }]));
    expect(readFileErrorLog()).toEqual([{ ts: 1, message: 'ok' }]);
    expect(['send', 'receive', 'resume', 'open', 'x'].map(fileErrorPhaseLabel)).toEqual(['发送', '接收', '续传', '打开', '其他']);
  });

  it('reads the peer\'s names without their bidi and format controls, also in entries stored before', () => {
    logFileError('receive', 'io: move to /in/x\u202Etxt.exe: Permission denied', 'x\u202Etxt.exe');
    localStorage.setItem(
      ownKey('mobile:file-error-log'),
      JSON.stringify([...JSON.parse(localStorage.getItem(ownKey('mobile:file-error-log'))!), { ts: 1, phase: 'receive', message: 'm', fileName: 'a\u2066b\u200Bc' }]),
    );
    expect(readFileErrorLog().map((e) => [e.message, e.fileName])).toEqual([
      ['io: move to /in/x\uFFFDtxt.exe: Permission denied', 'x\uFFFDtxt.exe'],
      ['m', 'a\uFFFDb\uFFFDc'],
    ]);
  });

  it.each([
    ['appdata', 'appdata'],
    ['AppData', 'download'],
    ['download', 'download'],
    [null, 'download'],
  ])('inbox mode %j reads as %s', (stored, want) => {
    if (stored !== null) localStorage.setItem('mobile:file-inbox-mode', stored);
    expect(readInboxMode()).toBe(want);
  });
});

describe('formats', () => {
  it.each([
    [1023, '1023B', '1023B/s'],
    [1024, '1.0KB', '1.0KB/s'],
    [1536 * 1024, '1.5MB', '1.5MB/s'],
    [3 * 1024 ** 3, '3.00GB', '3072.0MB/s'],
  ])('%d bytes', (n, bytes, speed) => {
    expect(formatBytes(n)).toBe(bytes);
    expect(formatSpeed(n)).toBe(speed);
  });

  it.each([
    [0, 10, ''],
    [10, 0, ''],
    [30, 1, '30s'],
    [125, 1, '2m 5s'],
    [7260, 1, '2h 1m'],
  ])('remaining %d bytes at %d B/s', (b, s, want) => expect(formatRemaining(b, s)).toBe(want));

  it('describes folder listings', () => {
    expect(describeFolderListing({ dirName: 'd', files: [{ path: '/d/a', relPath: 'a', size: 10 }], totalBytes: 10, truncated: false })).toBe(
      'd: 1 个文件 · 1KB',
    );
    expect(describeFolderListing({ dirName: 'd', files: [], totalBytes: 3 * 1024 * 1024, truncated: true })).toBe(
      'd: 0 个文件 · 3.0MB（已达上限截断）',
    );
  });
});

const tx = (over: Partial<FileTransferProgress>): FileTransferProgress => ({
  key: 'tx1',
  id: '1',
  name: 'a',
  size: 100,
  totalChunks: 1,
  sentChunks: 0,
  resentChunks: 0,
  status: 'sending',
  path: '/a',
  bytesSent: 0,
  startTime: 0,
  speed: 0,
  speedWindow: [],
  ...over,
});
const rx = (over: Partial<FileReceiveRow>): FileReceiveRow => ({
  key: `rx-${over.id ?? '2'}`,
  id: '2',
  name: 'b',
  size: 4096,
  totalChunks: 4,
  receivedChunks: 0,
  status: 'receiving',
  ...over,
});

describe('panel model', () => {
  it('receive speeds come from the chunk difference over the elapsed time, and end with the row', () => {
    const s = new ReceiveSpeeds();
    s.update([rx({ receivedChunks: 1 })], 1000);
    expect(s.update([rx({ receivedChunks: 3 })], 1500).get('2')).toBe(4096);
    expect(s.update([rx({ status: 'done' })], 2000).size).toBe(0);
  });

  it('totals and banners', () => {
    const rows = [tx({ status: 'sending', speed: 10 }), tx({ id: '3', status: 'sent', name: 'c' })];
    const t = panelTotals(rows, [rx({})], new Map([['2', 5]]));
    expect(t).toEqual({ files: 3, bytes: 4296, speed: 15, active: 2 });
    expect(closedBanner(rows, [])).toEqual({ kind: 'active', text: '传输中 · 1 项', name: 'a' });
    expect(closedBanner([tx({ status: 'sent' })], [rx({ status: 'done', savedPath: '/p' })])).toEqual({
      kind: 'done',
      text: '已接收 · b',
      savedPath: '/p',
    });
    expect(closedBanner([tx({ status: 'error' })], [])).toBeNull();
    expect(closedBanner([], [])).toBeNull();
  });
});

describe('pickers and actions', () => {
  it('a single chosen path becomes a list; nothing is an empty list', async () => {
    const bridge = installFakeBridge({ 'dialog.open': () => '/one' });
    expect(await pickFiles()).toEqual(['/one']);
    bridge.handlers['dialog.open'] = () => null;
    expect(await pickFiles()).toEqual([]);
  });

  it('maps a missing folder picker to MOBILE_NO_FOLDER_PICKER', async () => {
    installFakeBridge({
      'dialog.open': () => {
        throw 'Folder picker not implemented on this platform';
      },
    });
    await expect(pickFolder()).rejects.toMatchObject({ message: 'MOBILE_NO_FOLDER_PICKER', code: 'MOBILE_NO_FOLDER_PICKER' });
  });

  function actions(ua: string, sent: string[][]) {
    const toasts: string[] = [];
    let rows: FileReceiveRow[] = [rx({ id: 'a' }), rx({ id: 'b' }), rx({ id: 'c' })];
    const c: FileActionContext = {
      ready: () => true,
      ensureFileTx: () => ({ sendPaths: async (p: string[]) => (sent.push(p), []), clear: async () => {} }) as unknown as FileSender,
      setErr: () => {},
      showToast: (t) => toasts.push(t),
      setFileRxRows: (u) => (rows = u(rows)),
      userAgent: ua,
    };
    return { c, toasts, rows: () => rows };
  }

  it('the folder action: a hint on a phone, the unsupported text without a picker, a batch otherwise', async () => {
    const bridge = installFakeBridge({
      'dialog.open': () => {
        throw 'not implemented';
      },
      file_list_dir: () => ({ dirName: 'd', files: [{ path: '/d/b', relPath: 'b', size: 1 }, { path: '/d/a/x', relPath: 'a/x', size: 1 }], totalBytes: 2, truncated: false }),
    });
    const sent: string[][] = [];
    const phone = actions('Mozilla/5.0 (iPhone; CPU iPhone OS 17_0)', sent);
    await sendPickedFolder(phone.c);
    expect(phone.toasts).toEqual(['手机请用「批量发送」选多个文件（文件夹选择暂不可用）']);
    expect(bridge.calls).toEqual([]);
    const desk = actions('Mozilla/5.0 (X11; Linux x86_64)', sent);
    await sendPickedFolder(desk.c);
    expect(desk.toasts).toEqual(['手机暂不支持「发送文件夹」，请用「批量发送」选多个文件']);
    bridge.handlers['dialog.open'] = () => '/d';
    await sendPickedFolder(desk.c);
    expect(desk.toasts[1]).toBe('开始发送 d: 2 个文件 · 1KB');
    expect(sent).toEqual([['/d/b', '/d/a/x']]);
  });

  it('clearing one received row leaves the others', () => {
    const a = actions('', []);
    onClear('rx-b', true, a.c);
    expect(a.rows().map((r) => r.id)).toEqual(['a', 'c']);
  });
});


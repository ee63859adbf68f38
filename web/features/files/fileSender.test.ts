// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { allBinary, b64, FakeLink, flush, installFakeBridge, unb64, type FakeBridge } from '../../shared/testing/fakeBridge';
import { readFileErrorLog, readTransferHistory } from './fileLog';
import { FileSender, MAX_RESEND_ROUNDS, TX_SESSION_ENDED, type FileTransferProgress } from './fileSender';

// Frames are readable labels, so the link's log reads as text: the sealed frames come as bytes
// (the fast path's answer to a binary call), the begin's meta frame as base64 text.
const frame = (label: string) => new TextEncoder().encode(label);
const labels = (link: FakeLink) => link.sent.map((b) => new TextDecoder().decode(b));
const bytesArg = (v: unknown) => (ArrayBuffer.isView(v) ? (v as Uint8Array) : unb64(v as string));

function setup(opts: { totalChunks?: number; chunkDelay?: () => Promise<void>; rows?: FileTransferProgress[] } = {}) {
  const link = new FakeLink();
  const progress: FileTransferProgress[][] = [];
  const errors: string[] = [];
  const done: FileTransferProgress[] = [];
  const bridge: FakeBridge = installFakeBridge({
    file_send_begin: (p) => {
      const path = (p.args as { path: string }).path;
      return { id: '42', name: path.split('/').pop(), size: 10, totalChunks: opts.totalChunks ?? 1, metaWireB64: b64(frame('meta')) };
    },
    file_send_chunk: async (p) => {
      await opts.chunkDelay?.();
      return frame(`chunk${(p.args as { idx: number }).idx}`);
    },
    file_send_done: () => frame('done'),
    file_send_finish: () => true,
    file_parse_resume: (p) => parseResume(bytesArg((p.args as { recordB64: unknown }).recordB64)),
  });
  let sessionId: string | null = 'sess';
  const sender = new FileSender({
    rows: opts.rows,
    getSessionId: () => sessionId,
    getPeer: () => link,
    onProgress: (l) => progress.push(l),
    onError: (t) => errors.push(t),
    onDone: (p) => done.push(p),
    sleep: () => flush(),
  });
  return { link, progress, errors, done, bridge, sender, setSession: (s: string | null) => (sessionId = s) };
}

const last = (progress: FileTransferProgress[][]) => progress[progress.length - 1];
/** A resume record as the peer writes it: type 4, the id, the count, the indices (big-endian). */
function resume(id: string, missing: number[], count = missing.length): Uint8Array {
  const b = new Uint8Array(13 + 4 * missing.length);
  const v = new DataView(b.buffer);
  b[0] = 4;
  v.setBigUint64(1, BigInt(id));
  v.setUint32(9, count);
  missing.forEach((m, i) => v.setUint32(13 + 4 * i, m));
  return b;
}
function parseResume(b: Uint8Array) {
  const v = new DataView(b.buffer, b.byteOffset, b.byteLength);
  const missing: number[] = [];
  for (let o = 13; o < b.length; o += 4) missing.push(v.getUint32(o));
  return { id: v.getBigUint64(1).toString(), missing };
}
const keyOf = (s: { progress: FileTransferProgress[][] }, i = 0) => last(s.progress)[i].key;

beforeEach(() => localStorage.clear());
afterEach(() => vi.useRealTimers());

describe('FileSender.sendPath', () => {
  it('sends meta, every chunk in order, then done; ends "sent" with one history entry', async () => {
    const s = setup({ totalChunks: 3 });
    await s.sender.sendPath('/tmp/a.txt');
    expect(labels(s.link)).toEqual(['meta', 'chunk0', 'chunk1', 'chunk2', 'done']);
    expect(last(s.progress)[0]).toMatchObject({ id: '42', name: 'a.txt', status: 'sent', sentChunks: 3, speed: 0 });
    expect(s.done.map((p) => p.name)).toEqual(['a.txt']);
    expect(readTransferHistory()).toMatchObject([{ id: '42', direction: 'send', status: 'sent' }]);
    expect(s.bridge.argsOf('file_send_chunk').map((a) => a.sessionId)).toEqual(['sess', 'sess', 'sess']);
    expect(allBinary(s.bridge, 'file_send_chunk') && allBinary(s.bridge, 'file_send_done')).toBe(true);
    expect(last(s.progress)[0].bytesSent).toBe('chunk0chunk1chunk2'.length);
  });

  it('sends a sealed frame that came as base64 text (a path without bytes) as the same bytes', async () => {
    const s = setup({ totalChunks: 1 });
    s.bridge.handlers.file_send_chunk = () => b64(frame('chunk0'));
    s.bridge.handlers.file_send_done = () => b64(frame('done'));
    await s.sender.sendPath('/tmp/a');
    expect(labels(s.link)).toEqual(['meta', 'chunk0', 'done']);
    expect(last(s.progress)[0]).toMatchObject({ status: 'sent', bytesSent: 6 });
  });

  it('an empty file still sends its one (empty) chunk between meta and done', async () => {
    const s = setup({ totalChunks: 1 });
    await s.sender.sendPath('/tmp/empty');
    expect(labels(s.link)).toEqual(['meta', 'chunk0', 'done']);
  });

  it.each([
    ['no session id', (s: ReturnType<typeof setup>) => s.setSession(null), 'session not ready'],
    ['ctrl closed', (s: ReturnType<typeof setup>) => (s.link.isOpen = false), 'DataChannel not open'],
  ])('throws before the transfer exists: %s', async (_n, arrange, text) => {
    const s = setup();
    arrange(s);
    await expect(s.sender.sendPath('/x')).rejects.toThrow(text);
    expect(s.bridge.calls).toEqual([]);
  });

  it('a failing begin is thrown to the caller and leaves its row failed with the cause', async () => {
    const s = setup();
    s.bridge.handlers.file_send_begin = () => {
      throw 'io: No such file or directory';
    };
    await expect(s.sender.sendPath('/d/a')).rejects.toBe('io: No such file or directory');
    expect(last(s.progress)).toMatchObject([{ name: 'a', status: 'error', error: 'io: No such file or directory' }]);
  });

  it('a batch goes on past a file that cannot be read and answers each failure', async () => {
    const s = setup();
    const unreadable = new Set(['/d/b', '/d/d']);
    const begin = s.bridge.handlers.file_send_begin;
    s.bridge.handlers.file_send_begin = (p) => {
      const path = (p.args as { path: string }).path;
      if (unreadable.has(path)) throw `io: open ${path}: Permission denied`;
      return begin(p);
    };
    const failed = await s.sender.sendPaths(['/d/a', '/d/b', '/d/c', '/d/d']);
    expect(failed).toEqual([
      { path: '/d/b', name: 'b', error: 'io: open /d/b: Permission denied' },
      { path: '/d/d', name: 'd', error: 'io: open /d/d: Permission denied' },
    ]);
    expect(last(s.progress).map((p) => [p.name, p.status])).toEqual([
      ['a', 'sent'],
      ['b', 'error'],
      ['c', 'sent'],
      ['d', 'error'],
    ]);
    expect(labels(s.link).filter((l) => l === 'meta')).toHaveLength(2);
  });

  it('a batch stops when the session is gone', async () => {
    const s = setup();
    s.bridge.handlers.file_send_done = () => {
      s.setSession(null);
      return frame('done');
    };
    await expect(s.sender.sendPaths(['/d/a', '/d/b'])).rejects.toThrow('session not ready');
    expect(s.bridge.argsOf('file_send_begin')).toHaveLength(1);
  });

  it('waits for the buffer to drain, and fails with "DataChannel closed" when ctrl closes meanwhile', async () => {
    const s = setup({ totalChunks: 2 });
    s.link.bufferedAmount = 200_000;
    const run = s.sender.sendPath('/tmp/f');
    for (let i = 0; i < 5; i++) await flush();
    expect(labels(s.link)).toEqual([]);
    s.link.isOpen = false;
    await run;
    expect(last(s.progress)[0]).toMatchObject({ status: 'error', error: 'DataChannel closed' });
    expect(s.errors).toEqual(['f: DataChannel closed']);
    expect(readTransferHistory().map((e) => e.status)).toEqual(['error']);
  });

  it('sends once the buffer is at or below 128 KiB', async () => {
    const s = setup({ totalChunks: 1 });
    s.link.bufferedAmount = 200_000;
    const run = s.sender.sendPath('/tmp/f');
    for (let i = 0; i < 5; i++) await flush();
    s.link.bufferedAmount = 131_072;
    await run;
    expect(labels(s.link)).toEqual(['meta', 'chunk0', 'done']);
  });

  it('cancel stops the loop at its next check: "cancelled", finish called, history "cancelled"', async () => {
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    const s = setup({ totalChunks: 5, chunkDelay: () => gate });
    const run = s.sender.sendPath('/tmp/big');
    await flush();
    await s.sender.cancel(keyOf(s));
    release();
    await run;
    expect(last(s.progress)[0].status).toBe('cancelled');
    expect(labels(s.link).filter((l) => l.startsWith('chunk')).length).toBeLessThanOrEqual(1);
    expect(labels(s.link)).not.toContain('done');
    expect(s.bridge.argsOf('file_send_finish')).toEqual([{ id: '42' }]);
    expect(readTransferHistory().map((e) => e.status)).toEqual(['cancelled']);
    expect(s.errors).toEqual([]);
  });
});

describe('FileSender.handleResumeRecord', () => {
  it('resends the listed chunks in the record order, then done; a sent transfer goes back to resending', async () => {
    const s = setup({ totalChunks: 8 });
    await s.sender.sendPath('/tmp/a');
    s.link.sent = [];
    const states: string[] = [];
    const before = s.progress.length;
    await s.sender.handleResumeRecord(resume('42', [5, 2]));
    for (const l of s.progress.slice(before)) states.push(l[0].status);
    expect(labels(s.link)).toEqual(['chunk5', 'chunk2', 'done']);
    expect(s.bridge.argsOf('file_parse_resume')).toEqual([{ recordB64: resume('42', [5, 2]) }]);
    expect(allBinary(s.bridge, 'file_parse_resume')).toBe(true);
    expect(states[0]).toBe('resending');
    expect(last(s.progress)[0]).toMatchObject({ status: 'sent', resentChunks: 2 });
  });

  it('ignores a record for an unknown or cancelled transfer', async () => {
    const s = setup({ totalChunks: 2 });
    await s.sender.sendPath('/tmp/a');
    await s.sender.cancel(keyOf(s));
    s.link.sent = [];
    await s.sender.handleResumeRecord(resume('42', [1]));
    await s.sender.handleResumeRecord(resume('7', [0]));
    expect(s.link.sent).toEqual([]);
    expect(last(s.progress)[0].status).toBe('cancelled');
  });
});

describe('one transfer per id', () => {
  // Two files of one name and size (one id): the fake answers the same id for both paths.
  it('a second file of the id waits for the first to finish; both go out whole, each on its own row', async () => {
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    const s = setup({ totalChunks: 2, chunkDelay: () => gate });
    const first = s.sender.sendPath('/d/x/__init__.py');
    const second = s.sender.sendPath('/d/y/__init__.py');
    await flush();
    expect(s.bridge.argsOf('file_send_begin').map((a) => a.path)).toEqual(['/d/x/__init__.py']);
    expect(last(s.progress).map((p) => p.status)).toEqual(['sending', 'waiting']);
    release();
    await Promise.all([first, second]);
    expect(s.bridge.argsOf('file_send_begin').map((a) => a.path)).toEqual(['/d/x/__init__.py', '/d/y/__init__.py']);
    expect(labels(s.link)).toEqual(['meta', 'chunk0', 'chunk1', 'done', 'meta', 'chunk0', 'chunk1', 'done']);
    const rows = last(s.progress);
    expect(rows.map((p) => [p.id, p.status, p.path])).toEqual([
      ['42', 'sent', '/d/x/__init__.py'],
      ['42', 'sent', '/d/y/__init__.py'],
    ]);
    expect(new Set(rows.map((p) => p.key)).size).toBe(2);
    expect(readTransferHistory().map((e) => e.status)).toEqual(['sent', 'sent']);
  });

  it('a waiting file that is cancelled never begins; clearing the first row keeps the second registered', async () => {
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    const s = setup({ totalChunks: 1, chunkDelay: () => gate });
    const first = s.sender.sendPath('/d/x/a');
    const second = s.sender.sendPath('/d/y/a');
    const third = s.sender.sendPath('/d/z/a');
    await flush();
    await s.sender.cancel(keyOf(s, 1));
    release();
    await Promise.all([first, second, third]);
    expect(s.bridge.argsOf('file_send_begin').map((a) => a.path)).toEqual(['/d/x/a', '/d/z/a']);
    expect(last(s.progress).map((p) => p.status)).toEqual(['sent', 'cancelled', 'sent']);
    // Each end writes one history entry, the one cancelled while it waited included.
    expect(readTransferHistory().map((e) => [e.name, e.status])).toEqual([
      ['a', 'cancelled'],
      ['a', 'sent'],
      ['a', 'sent'],
    ]);
    // The id now belongs to the third file: clearing the first row does not finish it.
    await s.sender.clear(keyOf(s, 0));
    expect(s.bridge.argsOf('file_send_finish')).toEqual([]);
    await s.sender.clear(keyOf(s, 1));
    expect(s.bridge.argsOf('file_send_finish')).toEqual([{ id: '42' }]);
  });
});

describe('one resume loop per transfer', () => {
  it('a resume while chunks go out joins the loop: each index once, out of range ignored, one done after the last chunk', async () => {
    const gates: Array<() => void> = [];
    const s = setup({ totalChunks: 4, chunkDelay: () => new Promise<void>((r) => gates.push(r)) });
    const run = s.sender.sendPath('/tmp/a');
    for (let i = 0; i < 2; i++) {
      while (!gates.length) await flush();
      gates.shift()!();
      await flush();
    }
    // chunks 0 and 1 are out, 2 is being sealed: 1 (twice) and 0 again, 9 is out of range
    const joined = s.sender.handleResumeRecord(resume('42', [1, 0, 1, 9]));
    for (;;) {
      await flush();
      if (gates.length) gates.shift()!();
      else if (labels(s.link).at(-1) === 'done') break;
    }
    await Promise.all([run, joined]);
    expect(labels(s.link)).toEqual(['meta', 'chunk0', 'chunk1', 'chunk2', 'chunk1', 'chunk0', 'chunk3', 'done']);
    expect(last(s.progress)[0]).toMatchObject({ status: 'sent', sentChunks: 4, resentChunks: 2 });
    expect(s.errors).toEqual([]);
    expect(readTransferHistory().map((e) => e.status)).toEqual(['sent']);
    expect(s.done).toHaveLength(1);
  });

  it('two resumes for a sent file make one loop and one more done; the history keeps one "sent"', async () => {
    const s = setup({ totalChunks: 8 });
    await s.sender.sendPath('/tmp/a');
    s.link.sent = [];
    await Promise.all([s.sender.handleResumeRecord(resume('42', [5, 2])), s.sender.handleResumeRecord(resume('42', [2, 7]))]);
    expect(labels(s.link)).toEqual(['chunk5', 'chunk2', 'chunk7', 'done']);
    expect(last(s.progress)[0]).toMatchObject({ status: 'sent', resentChunks: 3 });
    expect(readTransferHistory().map((e) => e.status)).toEqual(['sent']);
  });

  it('a resume that arrives while the done is on its way is answered after it, with another done', async () => {
    let releaseDone!: () => void;
    const s = setup({ totalChunks: 2 });
    s.bridge.handlers.file_send_done = async () => {
      await new Promise<void>((r) => (releaseDone = r));
      return frame('done');
    };
    const run = s.sender.sendPath('/tmp/a');
    while (!releaseDone) await flush();
    const joined = s.sender.handleResumeRecord(resume('42', [0]));
    await flush();
    releaseDone();
    for (let i = 0; i < 20 && labels(s.link).length < 5; i++) {
      await flush();
      releaseDone();
    }
    await Promise.all([run, joined]);
    expect(labels(s.link)).toEqual(['meta', 'chunk0', 'chunk1', 'done', 'chunk0', 'done']);
  });

  it.each([
    ['lists more indices than the file has chunks', resume('42', [], 3)],
    ['is for no transfer in flight', resume('43', [0])],
    ['is shorter than its count says', resume('42', [0, 1]).subarray(0, 17)],
  ])('a resume record that %s is dropped without the native parse', async (_n, rec) => {
    const s = setup({ totalChunks: 2 });
    await s.sender.sendPath('/tmp/a');
    s.link.sent = [];
    await s.sender.handleResumeRecord(rec);
    expect(s.bridge.argsOf('file_parse_resume')).toEqual([]);
    expect(s.link.sent).toEqual([]);
    expect(last(s.progress)[0].status).toBe('sent');
  });

  it(`answers at most ${MAX_RESEND_ROUNDS} resumes of a transfer; later ones are dropped before the parse, logged once`, async () => {
    const s = setup({ totalChunks: 2 });
    await s.sender.sendPath('/tmp/a');
    s.link.sent = [];
    for (let i = 0; i < MAX_RESEND_ROUNDS + 2; i++) await s.sender.handleResumeRecord(resume('42', [1]));
    expect(labels(s.link)).toEqual(Array(MAX_RESEND_ROUNDS).fill(['chunk1', 'done']).flat());
    expect(s.bridge.argsOf('file_parse_resume')).toHaveLength(MAX_RESEND_ROUNDS);
    expect(readFileErrorLog().map((e) => e.message)).toEqual([`resume refused: asked ${MAX_RESEND_ROUNDS} times already`]);
    expect(last(s.progress)[0]).toMatchObject({ status: 'sent', resentChunks: MAX_RESEND_ROUNDS });
  });

  it('refuses a 64 MiB record from its header: the rest is never read', async () => {
    const s = setup({ totalChunks: 2 });
    await s.sender.sendPath('/tmp/a');
    const big = new Uint8Array(13 + 4 * (16 << 20));
    big.set(resume('42', [], 16 << 20));
    await s.sender.handleResumeRecord(big);
    expect(s.bridge.argsOf('file_parse_resume')).toEqual([]);
    expect(readFileErrorLog()[0]).toMatchObject({
      phase: 'resume',
      message: 'resume lists 16777216 indices, the transfer has 2 chunks',
      fileName: 'a',
    });
  });
});

describe('FileSender.retry / clear / finishAll', () => {
  it('refuses transfers that are missing or not failed or cancelled', async () => {
    const s = setup();
    expect(await s.sender.retry('nope')).toBe(false);
    await s.sender.sendPath('/tmp/a');
    expect(await s.sender.retry(keyOf(s))).toBe(false);
    expect(s.errors).toEqual(['无法重试：记录不存在', '仅失败或已取消的任务可重试']);
  });

  it('retries a failed transfer from the first chunk under the same id', async () => {
    const s = setup({ totalChunks: 2 });
    s.bridge.handlers.file_send_done = () => {
      throw 'encrypt: session not found: sess';
    };
    await s.sender.sendPath('/tmp/a');
    expect(last(s.progress)[0]).toMatchObject({ status: 'error', error: 'encrypt: session not found: sess' });
    s.bridge.handlers.file_send_done = () => frame('done');
    s.link.sent = [];
    expect(await s.sender.retry(keyOf(s))).toBe(true);
    expect(labels(s.link)).toEqual(['meta', 'chunk0', 'chunk1', 'done']);
    expect(last(s.progress)).toHaveLength(1);
    expect(last(s.progress)[0].status).toBe('sent');
  });

  it('a send cancelled during its begin never sends, and writes one history entry', async () => {
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    const s = setup();
    const begin = s.bridge.handlers.file_send_begin;
    s.bridge.handlers.file_send_begin = async (p) => {
      await gate;
      return begin(p);
    };
    const run = s.sender.sendPath('/tmp/a');
    await flush();
    await s.sender.cancel(keyOf(s));
    release();
    await run;
    expect(s.link.sent).toEqual([]);
    expect(last(s.progress)[0].status).toBe('cancelled');
    expect(readTransferHistory().map((e) => [e.name, e.status])).toEqual([['a', 'cancelled']]);
  });

  it('finishAll stops every transfer; the rows under way say the session ended, and the next sender keeps the rows', async () => {
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    let hold = false;
    const s = setup({ chunkDelay: () => (hold ? gate : Promise.resolve()) });
    await s.sender.sendPath('/d/sent.bin');
    hold = true;
    const sending = s.sender.sendPath('/d/x/busy.bin');
    const waiting = s.sender.sendPath('/d/y/busy.bin');
    await flush();
    expect(last(s.progress).map((p) => p.status)).toEqual(['sent', 'sending', 'waiting']);
    s.sender.finishAll();
    const ended = [
      ['sent', undefined],
      ['error', TX_SESSION_ENDED],
      ['error', TX_SESSION_ENDED],
    ];
    expect(last(s.progress).map((p) => [p.status, p.error])).toEqual(ended);
    release();
    await Promise.all([sending, waiting]);
    await flush();
    expect(last(s.progress).map((p) => [p.status, p.error])).toEqual(ended);
    expect(s.bridge.argsOf('file_send_finish')).toEqual([{ id: '42' }]);
    expect(readTransferHistory().map((e) => [e.name, e.status])).toEqual([
      ['sent.bin', 'sent'],
      ['busy.bin', 'error'],
      ['busy.bin', 'error'],
    ]);
    expect(s.errors).toEqual([]);

    // The link is rebuilt: its new sender starts from these rows, and an ended one can be sent again.
    hold = false;
    const next = setup({ rows: last(s.progress) });
    expect(next.sender.list().map((p) => [p.key, p.status])).toEqual(last(s.progress).map((p) => [p.key, p.status]));
    expect(await next.sender.retry(last(s.progress)[1].key)).toBe(true);
    expect(last(next.progress).map((p) => [p.path, p.status])).toEqual([
      ['/d/sent.bin', 'sent'],
      ['/d/y/busy.bin', 'error'],
      ['/d/x/busy.bin', 'sent'],
    ]);
    expect(new Set(last(next.progress).map((p) => p.key)).size).toBe(3);
  });
});

describe('speed', () => {
  it('is the byte rate across a window of at most 2 s and 20 samples', () => {
    let now = 0;
    const sender = new FileSender({
      getSessionId: () => null,
      getPeer: () => null,
      onProgress: () => {},
      onError: () => {},
      onDone: () => {},
      now: () => now,
    });
    const p = { bytesSent: 0, speedWindow: [] } as unknown as FileTransferProgress;
    expect(sender.calcSpeed(p)).toBe(0);
    for (let i = 1; i <= 30; i++) {
      now = i * 50;
      p.bytesSent = i * 1000;
      sender.calcSpeed(p);
    }
    expect(p.speedWindow).toHaveLength(20);
    expect(sender.calcSpeed(p)).toBe(20_000);
    now += 5000;
    expect(sender.calcSpeed(p)).toBe(0);
  });
});

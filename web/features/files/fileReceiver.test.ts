// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useAuthStore } from '../../shared/auth/authStore';
import { readReceivedPaths } from '../../shared/files/receivedBy';
import { listLocalMessages } from '../../shared/messages/localMessages';
import { allBinary, b64, FakeLink, flush, installFakeBridge } from '../../shared/testing/fakeBridge';
import { readFileErrorLog } from './fileLog';
import {
  abandoned,
  ABANDON_IDLE_MS,
  createFileReceiver,
  gaveWay,
  IDLE_CHECK_MS,
  MAX_RESUME_ROUNDS,
  MAX_RX_ROWS,
  resumeGivenUp,
  RX_SESSION_ENDED,
  type FileReceiveContext,
  type FileReceiveRow,
} from './fileReceiver';

const enc = new TextEncoder();
const bytes = (b: ArrayLike<number>) => Uint8Array.from(b);
// Records come as the opened plaintext's bytes.
const u64 = (id: bigint) => {
  const b = new Uint8Array(8);
  new DataView(b.buffer).setBigUint64(0, id);
  return b;
};
const meta = (json: string) => bytes([1, ...enc.encode(json)]);
const chunk = (id: bigint, idx: number, data: number[]) => {
  const i = new Uint8Array(4);
  new DataView(i.buffer).setUint32(0, idx);
  return bytes([2, ...u64(id), ...i, ...data]);
};
const done = (id: bigint) => bytes([3, ...u64(id)]);
const MAX = 18446744073709551615n;
const NO_SPACE = 'io: rename into /home/u/Downloads/Telvane-Inbox: No space left on device';

/** A native call held open: `wait` inside a handler, `reached` once it waits, `release` to go on. */
function hold() {
  let go: (() => void) | undefined;
  return {
    wait: () => new Promise<void>((r) => (go = r)),
    reached: async () => {
      while (!go) await flush();
    },
    release: () => {
      const g = go!;
      go = undefined;
      g();
    },
  };
}

function setup(more: Partial<FileReceiveContext> = {}) {
  let rows: FileReceiveRow[] = [];
  const toasts: string[] = [];
  const link = new FakeLink();
  const received = new Map<string, Set<number>>();
  const bridge = installFakeBridge({
    'path.resolve_directory': (p) => (p.directory === 'appData' ? '/data' : '/home/u/Downloads'),
    // As the native side: a begin of a registered id starts that transfer over.
    file_receive_begin: (p) => {
      received.set((p.args as { id: string }).id, new Set());
      return true;
    },
    file_receive_cancel: (p) => received.delete((p.args as { id: string }).id),
    file_receive_chunk: (p) => {
      const a = p.args as { id: string; idx: number };
      const set = received.get(a.id);
      if (!set) throw `file not registered: ${a.id}`;
      set.add(a.idx);
      return set.size;
    },
    file_receive_done: (p) => {
      const id = (p.args as { id: string }).id;
      if (!received.delete(id)) throw `file not registered: ${id}`;
      return '/home/u/Downloads/Telvane-Inbox/a.txt';
    },
    file_receive_missing: (p) => {
      const id = (p.args as { id: string }).id;
      if (!received.has(id)) throw `file not registered: ${id}`;
      return { id, missing: [], resumePlainB64: '' };
    },
    // Sealed frames come back as bytes (the fast path's answer to a binary call).
    file_encrypt_plain: (p) => enc.encode(`sealed:${(p.args as { plainB64: string }).plainB64}`),
  });
  const rx = createFileReceiver({
    getSessionId: () => 'sess',
    sendFileWire: (b) => link.send(b),
    setFileRxRows: (u) => (rows = u(rows)),
    showToast: (t) => toasts.push(t),
    findRxName: (id) => rows.find((r) => r.id === id)?.name,
    ...more,
  });
  return { rx, drive: rx.drive, bridge, link, toasts, received, rows: () => rows };
}

beforeEach(() => {
  localStorage.clear();
  useAuthStore.setState({ accessToken: null, user: null });
});
afterEach(() => vi.useRealTimers());

describe('driveNativeFileReceive', () => {
  it('keeps a 64-bit id exact from meta to chunk and done, and files it under the download inbox', async () => {
    const s = setup();
    await s.drive(meta(`{"id":${MAX},"name":"a.txt","size":5,"total_chunks":1}`));
    expect(s.bridge.argsOf('file_receive_begin')).toEqual([
      {
        id: '18446744073709551615',
        name: 'a.txt',
        totalChunks: 1,
        tempDir: '/data/Telvane-Temp',
        inboxDir: '/home/u/Downloads/Telvane-Inbox',
        size: 5,
      },
    ]);
    await s.drive(chunk(MAX, 0, [104, 105]));
    expect(s.bridge.argsOf('file_receive_chunk')).toEqual([{ id: '18446744073709551615', idx: 0, dataB64: bytes([104, 105]) }]);
    expect(allBinary(s.bridge, 'file_receive_chunk')).toBe(true);
    expect(s.rows()).toMatchObject([{ id: '18446744073709551615', receivedChunks: 1, status: 'receiving', size: 5 }]);
    await s.drive(done(MAX));
    expect(s.rows()[0]).toMatchObject({ status: 'done', savedPath: '/home/u/Downloads/Telvane-Inbox/a.txt' });
    expect(s.toasts).toEqual(['文件已接收: 18446744073709551615']);
    expect(listLocalMessages()[0]).toMatchObject({
      kind: 'file',
      title: '文件接收完成',
      body: 'a.txt → /home/u/Downloads/Telvane-Inbox/a.txt',
    });
  });

  it("notes a saved file as received by the session's account, though another signed in before it was saved", async () => {
    useAuthStore.setState({ accessToken: 'tok-a', user: { id: 'alice' } });
    const s = setup();
    await s.drive(meta('{"id":9,"name":"a.txt","size":2,"total_chunks":1}'));
    await s.drive(chunk(9n, 0, [104, 105]));
    useAuthStore.setState({ accessToken: 'tok-b', user: { id: 'bob' } });
    await s.drive(done(9n));
    expect(readReceivedPaths('alice')).toEqual(['/home/u/Downloads/Telvane-Inbox/a.txt']);
    expect(readReceivedPaths('bob')).toEqual([]);
    expect(listLocalMessages()).toEqual([]);
    useAuthStore.setState({ accessToken: 'tok-a', user: { id: 'alice' } });
    expect(listLocalMessages()[0]).toMatchObject({ title: '文件接收完成' });
  });

  it('the "appdata" inbox mode puts the inbox under the application data folder', async () => {
    localStorage.setItem('mobile:file-inbox-mode', 'appdata');
    const s = setup();
    await s.drive(meta('{"id":7,"name":"b","size":0,"totalChunks":1}'));
    expect(s.bridge.argsOf('file_receive_begin')[0]).toMatchObject({ id: '7', totalChunks: 1, inboxDir: '/data/Telvane-Inbox' });
  });

  it('handles records in arrival order even when they are handed over at once', async () => {
    const s = setup();
    const all = [
      s.drive(meta('{"id":9,"name":"c","size":40000,"total_chunks":2}')),
      s.drive(chunk(9n, 0, [1])),
      s.drive(chunk(9n, 1, [2])),
      s.drive(done(9n)),
    ];
    await Promise.all(all);
    expect(s.bridge.calls.map((c) => c.cmd).filter((c) => c.startsWith('file_'))).toEqual([
      'file_receive_begin',
      'file_receive_chunk',
      'file_receive_chunk',
      'file_receive_done',
    ]);
    expect(s.rows()[0].status).toBe('done');
  });

  it('a done with chunks missing sends one sealed resume record and leaves the row receiving', async () => {
    const s = setup();
    s.bridge.handlers.file_receive_done = () => {
      throw 'record build: incomplete: missing 2 chunks (first=[1, 2])';
    };
    s.bridge.handlers.file_receive_missing = () => ({ id: '9', missing: [1, 2], resumePlainB64: 'BAAA' });
    await s.drive(meta('{"id":9,"name":"c","size":70000,"total_chunks":3}'));
    await s.drive(chunk(9n, 0, [1]));
    await s.drive(done(9n));
    expect(s.link.sent.map((b) => new TextDecoder().decode(b))).toEqual(['sealed:BAAA']);
    expect(s.bridge.argsOf('file_encrypt_plain')).toEqual([{ sessionId: 'sess', plainB64: 'BAAA' }]);
    expect(allBinary(s.bridge, 'file_encrypt_plain')).toBe(true);
    expect(s.rows()[0].status).toBe('receiving');
    expect(s.toasts).toEqual(['文件缺 2 片，请求续传…']);
    expect(readFileErrorLog()[0]).toMatchObject({ phase: 'resume', message: '缺 2 片，请求续传', fileName: 'c' });
  });

  it('a done that fails with nothing missing marks the row as failed', async () => {
    const s = setup();
    s.bridge.handlers.file_receive_done = () => {
      throw 'io: rename failed';
    };
    await s.drive(meta('{"id":9,"name":"c","size":3,"total_chunks":1}'));
    await s.drive(done(9n));
    expect(s.rows()[0].status).toBe('error');
    expect(s.toasts).toEqual(['文件接收失败: io: rename failed']);
    expect(readFileErrorLog()[0]).toMatchObject({ phase: 'receive', message: 'io: rename failed', fileName: 'c' });
    expect(s.link.sent).toEqual([]);
  });

  it('a begin the native side refuses shows its cause when the done record arrives; its chunks are dropped unseen', async () => {
    const s = setup();
    const cause = 'limit: not enough free space in /home/u/Downloads/Telvane-Inbox: 32768 bytes needed';
    s.bridge.handlers.file_receive_begin = () => {
      throw cause;
    };
    s.bridge.handlers.file_receive_done = () => {
      throw 'file not registered: 9';
    };
    s.bridge.handlers.file_receive_missing = () => {
      throw 'file not registered: 9';
    };
    await s.drive(meta('{"id":9,"name":"big.iso","size":3,"total_chunks":1}'));
    expect(s.rows()).toMatchObject([{ id: '9', name: 'big.iso', status: 'error' }]);
    expect(s.toasts).toEqual([]);
    await s.drive(chunk(9n, 0, [1]));
    await s.drive(done(9n));
    expect(s.toasts).toEqual([`文件接收失败: ${cause}`]);
    expect(s.rows()[0].status).toBe('error');
    expect(s.bridge.argsOf('file_receive_chunk')).toEqual([]);
    // The begin's failure, then the done's with the file's name; nothing of the chunk.
    expect(readFileErrorLog()).toMatchObject([
      { phase: 'receive', message: cause, fileName: 'big.iso' },
      { phase: 'receive', message: cause },
    ]);
    // A new meta record of the id starts over without the old refusal.
    s.bridge.handlers.file_receive_begin = () => true;
    await s.drive(meta('{"id":9,"name":"big.iso","size":3,"total_chunks":1}'));
    expect(s.rows()[0].status).toBe('receiving');
  });

  it('a record handed in as base64 text reaches the native side as the same bytes', async () => {
    const s = setup();
    await s.drive(b64(meta('{"id":4,"name":"t","size":3,"total_chunks":1}')));
    await s.drive(b64(chunk(4n, 0, [0, 255, 7])));
    expect(s.bridge.argsOf('file_receive_chunk')).toEqual([{ id: '4', idx: 0, dataB64: bytes([0, 255, 7]) }]);
    expect(s.rows()[0]).toMatchObject({ id: '4', receivedChunks: 1 });
  });

  it.each([
    ['bad base64', '%%%'],
    ['bad meta JSON', meta('{"id":')],
    ['chunk for an unknown transfer', chunk(5n, 0, [1])],
    ['done for an unknown transfer', done(5n)],
  ])('logs a malformed record or failing command without a toast: %s', async (_n, rec) => {
    const s = setup();
    await s.drive(rec);
    expect(s.toasts).toEqual([]);
    expect(readFileErrorLog()).toHaveLength(1);
    expect(readFileErrorLog()[0].phase).toBe('receive');
  });

  it.each([
    ['empty', ''],
    ['empty bytes', bytes([])],
    ['short chunk', bytes([2, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0])],
    ['short done', bytes([3, 0, 0, 0])],
    ['unknown type', bytes([9, 1, 2])],
  ])('ignores %s records', async (_n, rec) => {
    const s = setup();
    await s.drive(rec);
    await flush();
    expect(s.bridge.calls.filter((c) => c.cmd.startsWith('file_'))).toEqual([]);
    expect(readFileErrorLog()).toEqual([]);
  });
});

describe('bounds on what the peer announces', () => {
  it.each([
    ['999,999,999,999,999 bytes in 1 chunk', '999999999999999', 1],
    ['5 bytes in 2 chunks', '5', 2],
    ['5 bytes in no chunk', '5', 0],
    ['32,769 bytes in 1 chunk', '32769', 1],
    ['2^64 - 1 bytes in 2^32 - 1 chunks', '18446744073709551615', 4294967295],
  ])('refuses a meta whose size does not fit its chunk count, before the native side: %s', async (_n, size, total) => {
    const s = setup();
    await s.drive(meta(`{"id":9,"name":"huge.bin","size":${size},"total_chunks":${total}}`));
    expect(s.bridge.argsOf('file_receive_begin')).toEqual([]);
    const cause = `record build: size ${size} does not fit ${total} chunks`;
    expect(s.rows()).toMatchObject([{ id: '9', status: 'error', error: cause }]);
    await s.drive(chunk(9n, 0, [1]));
    await s.drive(done(9n));
    expect(s.toasts).toEqual([`文件接收失败: ${cause}`]);
    expect(s.rows()[0].status).toBe('error');
  });

  it.each([
    ['0 bytes in 1 chunk', 0, 1],
    ['0 bytes in no chunk', 0, 0],
    ['32,768 bytes in 1 chunk', 32768, 1],
    ['32,769 bytes in 2 chunks', 32769, 2],
  ])('begins a meta whose size fits: %s', async (_n, size, total) => {
    const s = setup();
    await s.drive(meta(`{"id":9,"name":"f","size":${size},"total_chunks":${total}}`));
    expect(s.bridge.argsOf('file_receive_begin')).toMatchObject([{ id: '9', size, totalChunks: total }]);
  });

  it('cuts a long name to 255 bytes of whole characters, in what it keeps and hands to the native side', async () => {
    const s = setup();
    const name = '名'.repeat(100) + '.txt';
    await s.drive(meta(`{"id":9,"name":"${name}","size":1,"total_chunks":1}`));
    const kept = '名'.repeat(85);
    expect(s.bridge.argsOf('file_receive_begin')[0].name).toBe(kept);
    expect(s.rows()[0].name).toBe(kept);
  });

  it('refuses a meta record of more than 64 KiB without reading it', async () => {
    const s = setup();
    await s.drive(meta(`{"id":9,"name":"${'a'.repeat(70_000)}","size":1,"total_chunks":1}`));
    expect(s.bridge.argsOf('file_receive_begin')).toEqual([]);
    expect(s.rows()).toEqual([]);
    expect(readFileErrorLog()[0].message).toMatch(/^meta record of \d+ bytes$/);
  });

  it('keeps the newest 300 received rows', async () => {
    const s = setup();
    for (let i = 1; i <= 305; i++) {
      await s.drive(meta(`{"id":${i},"name":"f${i}","size":1,"total_chunks":1}`));
      await s.drive(chunk(BigInt(i), 0, [1]));
      await s.drive(done(BigInt(i)));
    }
    expect(s.rows()).toHaveLength(MAX_RX_ROWS);
    expect(s.rows()[0].name).toBe('f6');
    expect(s.rows().at(-1)!.name).toBe('f305');
  });
});

describe('one transfer per id', () => {
  it('a new meta for an id still receiving starts that transfer over: the chunks after it are the new file', async () => {
    const s = setup();
    await s.drive(meta('{"id":9,"name":"__init__.py","size":40000,"total_chunks":2}'));
    await s.drive(chunk(9n, 0, [1]));
    // The computer gave the first send up (no record says so) and sends the file again.
    await s.drive(meta('{"id":9,"name":"__init__.py","size":40000,"total_chunks":2}'));
    expect(s.bridge.argsOf('file_receive_begin')).toHaveLength(2);
    expect(s.bridge.argsOf('file_receive_cancel')).toEqual([]);
    expect(s.rows()).toMatchObject([{ id: '9', status: 'receiving', receivedChunks: 0 }]);
    await s.drive(chunk(9n, 0, [1]));
    await s.drive(chunk(9n, 1, [2]));
    expect(s.rows()[0].receivedChunks).toBe(2);
    await s.drive(done(9n));
    expect(s.rows()).toMatchObject([{ id: '9', status: 'done' }]);
    expect(s.toasts).toEqual(['文件已接收: 9']);
  });

  it('a file whose move failed, sent again, replaces the kept one: one row, saved, no 重试 left', async () => {
    const s = setup();
    const done1 = s.bridge.handlers.file_receive_done;
    s.bridge.handlers.file_receive_done = () => {
      throw NO_SPACE;
    };
    await s.drive(meta('{"id":9,"name":"a.txt","size":1,"total_chunks":1}'));
    await s.drive(chunk(9n, 0, [1]));
    await s.drive(done(9n));
    expect(s.rows()).toMatchObject([{ status: 'error', moveFailed: true }]);
    s.bridge.handlers.file_receive_done = done1;
    await s.drive(meta('{"id":9,"name":"a.txt","size":1,"total_chunks":1}'));
    expect(s.bridge.argsOf('file_receive_cancel')).toEqual([]);
    expect(s.rows()).toHaveLength(1);
    expect(s.rows()[0].moveFailed).toBeUndefined();
    await s.drive(chunk(9n, 0, [1]));
    await s.drive(done(9n));
    expect(s.rows()).toMatchObject([{ status: 'done', savedPath: '/home/u/Downloads/Telvane-Inbox/a.txt' }]);
  });

  it.each(['"+12"', '"012"', '12'])('a meta id written %s is the transfer of the chunks of 12', async (written) => {
    const s = setup();
    await s.drive(meta(`{"id":${written},"name":"n.bin","size":1,"total_chunks":1}`));
    expect(s.bridge.argsOf('file_receive_begin')[0].id).toBe('12');
    await s.drive(chunk(12n, 0, [1]));
    expect(s.rows()).toMatchObject([{ id: '12', receivedChunks: 1 }]);
    await s.drive(done(12n));
    expect(s.rows()[0].status).toBe('done');
  });

  it('a second done for a file already saved changes nothing the user sees', async () => {
    const s = setup();
    await s.drive(meta('{"id":9,"name":"a.txt","size":1,"total_chunks":1}'));
    await s.drive(chunk(9n, 0, [1]));
    await s.drive(done(9n));
    const before = { rows: s.rows(), toasts: [...s.toasts], messages: listLocalMessages().length };
    await s.drive(done(9n));
    expect(s.rows()).toEqual(before.rows);
    expect(s.toasts).toEqual(before.toasts);
    expect(listLocalMessages()).toHaveLength(before.messages);
    expect(readFileErrorLog()).toEqual([]);
  });

  it('records of a file already saved, or kept after its move failed, change nothing the user sees', async () => {
    const s = setup();
    await s.drive(meta('{"id":5,"name":"saved.bin","size":1,"total_chunks":1}'));
    await s.drive(chunk(5n, 0, [1]));
    await s.drive(done(5n));
    s.bridge.handlers.file_receive_done = () => {
      throw NO_SPACE;
    };
    await s.drive(meta('{"id":6,"name":"kept.bin","size":1,"total_chunks":1}'));
    await s.drive(chunk(6n, 0, [1]));
    await s.drive(done(6n));
    const rows = s.rows();
    const logged = readFileErrorLog().length;
    const calls = s.bridge.argsOf('file_receive_chunk').length;
    // The computer sends chunks of both again, out of turn.
    await s.drive(chunk(5n, 0, [1]));
    await s.drive(chunk(6n, 0, [1]));
    expect(s.rows()).toEqual(rows);
    expect(s.rows().map((r) => [r.id, r.status, r.moveFailed])).toEqual([
      ['5', 'done', false],
      ['6', 'error', true],
    ]);
    expect(readFileErrorLog()).toHaveLength(logged);
    expect(s.bridge.argsOf('file_receive_chunk')).toHaveLength(calls);
  });

  it('a done that is still moving the file is only logged', async () => {
    const s = setup();
    await s.drive(meta('{"id":9,"name":"a.txt","size":1,"total_chunks":1}'));
    s.bridge.handlers.file_receive_done = () => {
      throw 'already saving: 9';
    };
    await s.drive(done(9n));
    expect(s.toasts).toEqual([]);
    expect(s.rows()[0].status).toBe('receiving');
  });
});

describe('a transfer that cannot complete ends, once', () => {
  it.each([
    [
      'a full disk',
      'transfer ended: io: write /data/Telvane-Temp/9.part: No space left on device (os error 28)',
      '存储空间已满，文件未保存',
    ],
    [
      'a chunk over the chunk size',
      'transfer ended: limit: chunk of 40000 bytes above the chunk size 32768',
      'limit: chunk of 40000 bytes above the chunk size 32768',
    ],
  ])('%s: its row and one toast say why; its later records change nothing', async (_n, answer, shown) => {
    const s = setup();
    await s.drive(meta('{"id":9,"name":"big.bin","size":70000,"total_chunks":3}'));
    s.bridge.handlers.file_receive_chunk = () => {
      throw answer;
    };
    await s.drive(chunk(9n, 0, [1]));
    expect(s.rows()).toMatchObject([{ status: 'error', error: shown }]);
    expect(s.toasts).toEqual([`文件接收失败: ${shown}`]);
    expect(readFileErrorLog()[0]).toMatchObject({ phase: 'receive', message: answer.slice('transfer ended: '.length), fileName: 'big.bin' });
    await s.drive(chunk(9n, 1, [2]));
    await s.drive(done(9n));
    await s.drive(done(9n));
    expect(s.bridge.argsOf('file_receive_chunk')).toHaveLength(1);
    expect(s.bridge.argsOf('file_receive_done')).toEqual([]);
    expect(s.toasts).toHaveLength(1);
    expect(s.link.sent).toEqual([]);
    // The file sent again is a new transfer.
    s.bridge.handlers.file_receive_chunk = () => 1;
    await s.drive(meta('{"id":9,"name":"big.bin","size":70000,"total_chunks":3}'));
    await s.drive(chunk(9n, 0, [1]));
    expect(s.rows()).toMatchObject([{ status: 'receiving', receivedChunks: 1 }]);
  });

  it(`asks again for missing chunks at most ${MAX_RESUME_ROUNDS} times, then ends the transfer`, async () => {
    const s = setup();
    s.bridge.handlers.file_receive_done = () => {
      throw 'record build: incomplete: missing 1 chunks (first=[1])';
    };
    s.bridge.handlers.file_receive_missing = () => ({ id: '9', missing: [1], resumePlainB64: 'BAAA' });
    await s.drive(meta('{"id":9,"name":"c","size":70000,"total_chunks":3}'));
    for (let round = 0; round < 6; round++) await s.drive(done(9n));
    expect(s.link.sent).toHaveLength(MAX_RESUME_ROUNDS);
    expect(s.toasts).toEqual([...Array(MAX_RESUME_ROUNDS).fill('文件缺 1 片，请求续传…'), `文件接收失败: ${resumeGivenUp(1)}`]);
    expect(s.bridge.argsOf('file_receive_cancel')).toEqual([{ id: '9' }]);
    expect(s.rows()).toMatchObject([{ status: 'error', error: resumeGivenUp(1) }]);
  });

  it('a begin refused for free space says so in words and sizes the user reads', async () => {
    const s = setup();
    const cause = 'limit: not enough free space in /home/u/Downloads/Telvane-Inbox: 20971520 bytes needed besides 1048576 kept free, 5242880 available';
    s.bridge.handlers.file_receive_begin = () => {
      throw cause;
    };
    await s.drive(meta('{"id":9,"name":"big.iso","size":20971520,"total_chunks":640}'));
    const shown = '存储空间不足：需要 21.0MB，可用 5.0MB';
    expect(s.rows()).toMatchObject([{ status: 'error', error: shown }]);
    await s.drive(done(9n));
    expect(s.toasts).toEqual([`文件接收失败: ${shown}`]);
    expect(readFileErrorLog()[0].message).toBe(cause);
  });
});

describe('idle transfers give their room back', () => {
  // As the native side: at most two transfers at once.
  function twoSlots() {
    const s = setup();
    s.bridge.handlers.file_receive_begin = (p) => {
      const id = (p.args as { id: string }).id;
      if (!s.received.has(id) && s.received.size >= 2) throw 'limit: at most 2 transfers at once';
      s.received.set(id, new Set());
      return true;
    };
    return s;
  }
  const metaOf = (id: number) => meta(`{"id":${id},"name":"f${id}","size":70000,"total_chunks":3}`);

  it('a begin refused for room makes the transfer idle longest give way, when idle 30 s or more', async () => {
    vi.useFakeTimers({ toFake: ['Date', 'setInterval', 'clearInterval'] });
    const s = twoSlots();
    await s.drive(metaOf(1));
    await s.drive(chunk(1n, 0, [1]));
    vi.advanceTimersByTime(20_000);
    await s.drive(metaOf(2));
    vi.advanceTimersByTime(15_000);
    // Transfer 2 is idle 15 s only: the refusal stands while transfer 1 is in the slot it holds.
    await s.drive(chunk(1n, 1, [1]));
    await s.drive(metaOf(3));
    expect(s.rows().map((r) => [r.id, r.status])).toEqual([
      ['1', 'receiving'],
      ['2', 'receiving'],
      ['3', 'error'],
    ]);
    vi.advanceTimersByTime(20_000);
    // Now 1 is idle 20 s, 2 idle 35 s: 2 gives way.
    await s.drive(metaOf(4));
    expect(s.bridge.argsOf('file_receive_cancel')).toEqual([{ id: '2' }]);
    expect(s.rows().map((r) => [r.id, r.status, r.error])).toEqual([
      ['1', 'receiving', undefined],
      ['2', 'error', gaveWay(35_000)],
      ['3', 'error', 'limit: at most 2 transfers at once'],
      ['4', 'receiving', undefined],
    ]);
    expect(s.toasts).toEqual([`文件接收失败: ${gaveWay(35_000)}`]);
    // Its late records change nothing.
    await s.drive(chunk(2n, 1, [1]));
    await s.drive(done(2n));
    expect(s.rows()[1].status).toBe('error');
    expect(s.toasts).toHaveLength(1);
  });

  it('a begin refused for free space gives way only when the idle transfers hold that much room', async () => {
    vi.useFakeTimers({ toFake: ['Date', 'setInterval', 'clearInterval'] });
    const s = setup();
    // As the native side of a nearly full disk: 1 MiB free besides the margin and transfer 1.
    const shortOf = (need: number, held: number) =>
      `limit: not enough free space in /data/Telvane-Temp: ${need + held} bytes needed besides 1048576 kept free, ${1048576 + 1048576} available`;
    s.bridge.handlers.file_receive_begin = (p) => {
      const a = p.args as { id: string; totalChunks: number };
      const held = s.received.has('1') ? 3 * 32768 : 0;
      if (a.id !== '1' && a.totalChunks * 32768 + held > 1048576) throw shortOf(a.totalChunks * 32768, held);
      s.received.set(a.id, new Set());
      return true;
    };
    await s.drive(metaOf(1));
    vi.advanceTimersByTime(40_000);
    // 10 MiB: whatever the idle transfer held, it does not fit.
    await s.drive(meta('{"id":8,"name":"huge.iso","size":10485760,"total_chunks":320}'));
    expect(s.bridge.argsOf('file_receive_cancel')).toEqual([]);
    expect(s.rows().map((r) => [r.id, r.status])).toEqual([
      ['1', 'receiving'],
      ['8', 'error'],
    ]);
    expect(s.rows()[1].error).toMatch(/^存储空间不足：/);
    expect(s.toasts).toEqual([]);
    // 31 chunks fit only with the room transfer 1 holds: it gives way.
    await s.drive(meta('{"id":9,"name":"fits.bin","size":1015808,"total_chunks":31}'));
    expect(s.bridge.argsOf('file_receive_cancel')).toEqual([{ id: '1' }]);
    expect(s.rows().map((r) => [r.id, r.status])).toEqual([
      ['1', 'error'],
      ['8', 'error'],
      ['9', 'receiving'],
    ]);
  });

  it('a transfer that receives nothing for 15 minutes is given up; a kept file waiting for its move never is', async () => {
    vi.useFakeTimers({ toFake: ['Date', 'setInterval', 'clearInterval'] });
    const s = setup();
    s.bridge.handlers.file_receive_done = () => {
      throw NO_SPACE;
    };
    await s.drive(metaOf(1));
    await s.drive(meta('{"id":2,"name":"kept","size":1,"total_chunks":1}'));
    await s.drive(chunk(2n, 0, [1]));
    await s.drive(done(2n));
    const toasts = s.toasts.length;
    vi.advanceTimersByTime(ABANDON_IDLE_MS - IDLE_CHECK_MS);
    await flush();
    expect(s.rows()[0].status).toBe('receiving');
    vi.advanceTimersByTime(IDLE_CHECK_MS);
    await flush();
    expect(s.bridge.argsOf('file_receive_cancel')).toEqual([{ id: '1' }]);
    expect(s.rows().map((r) => [r.id, r.status, r.error, r.moveFailed])).toEqual([
      ['1', 'error', abandoned(ABANDON_IDLE_MS), false],
      ['2', 'error', NO_SPACE, true],
    ]);
    expect(s.toasts.slice(toasts)).toEqual([`文件接收失败: ${abandoned(ABANDON_IDLE_MS)}`]);
    vi.advanceTimersByTime(4 * ABANDON_IDLE_MS);
    await flush();
    expect(s.bridge.argsOf('file_receive_cancel')).toEqual([{ id: '1' }]);
  });
});

describe('nothing outlives its transfer', () => {
  it('the first begin of a page waits until what earlier pages began is dropped', async () => {
    let dropped!: () => void;
    const pageStarted = new Promise<void>((r) => (dropped = r));
    const s = setup({ pageStarted: () => pageStarted });
    const pending = s.drive(meta('{"id":1,"name":"a","size":1,"total_chunks":1}'));
    await flush();
    expect(s.bridge.argsOf('file_receive_begin')).toEqual([]);
    dropped();
    await pending;
    expect(s.bridge.argsOf('file_receive_begin')).toHaveLength(1);
  });

  it('cancelAll cancels every transfer not yet saved, marks its row failed, and takes no record after it', async () => {
    const s = setup();
    await s.drive(meta('{"id":1,"name":"a","size":1,"total_chunks":1}'));
    await s.drive(chunk(1n, 0, [1]));
    await s.drive(done(1n));
    await s.drive(meta('{"id":2,"name":"b","size":40000,"total_chunks":2}'));
    await s.drive(chunk(2n, 0, [1]));
    await s.drive(meta('{"id":3,"name":"c","size":1,"total_chunks":1}'));
    await s.rx.cancelAll();
    expect(s.bridge.argsOf('file_receive_cancel').map((a) => a.id).sort()).toEqual(['2', '3']);
    expect(s.received.size).toBe(0);
    expect(s.rows().map((r) => r.status)).toEqual(['done', 'error', 'error']);
    await s.drive(meta('{"id":4,"name":"d","size":1,"total_chunks":1}'));
    expect(s.bridge.argsOf('file_receive_begin')).toHaveLength(3);
  });

  it('a begin still under way when the session ends is cancelled once it lands', async () => {
    const s = setup();
    const held = hold();
    const begin = s.bridge.handlers.file_receive_begin;
    s.bridge.handlers.file_receive_begin = async (p) => {
      await held.wait();
      return begin(p);
    };
    const pending = s.drive(meta('{"id":5,"name":"e","size":1,"total_chunks":1}'));
    await held.reached();
    await s.rx.cancelAll();
    held.release();
    await pending;
    expect(s.bridge.argsOf('file_receive_cancel')).toEqual([{ id: '5' }]);
    expect(s.received.size).toBe(0);
  });

  it('a chunk whose answer lands after cancelAll leaves the row failed', async () => {
    const s = setup();
    await s.drive(meta('{"id":2,"name":"b","size":40000,"total_chunks":2}'));
    const held = hold();
    const chunk1 = s.bridge.handlers.file_receive_chunk;
    s.bridge.handlers.file_receive_chunk = async (p) => {
      const count = chunk1(p);
      await held.wait();
      return count;
    };
    const pending = s.drive(chunk(2n, 0, [1]));
    await held.reached();
    await s.rx.cancelAll();
    held.release();
    await pending;
    expect(s.rows().map((r) => r.status)).toEqual(['error']);
  });

  it('cancelAll deletes a file kept for a move retry, and its row offers no retry', async () => {
    const s = setup();
    s.bridge.handlers.file_receive_done = () => {
      throw NO_SPACE;
    };
    await s.drive(meta('{"id":1,"name":"f","size":1,"total_chunks":1}'));
    await s.drive(chunk(1n, 0, [1]));
    await s.drive(done(1n));
    expect(s.rows()[0].moveFailed).toBe(true);
    await s.rx.cancelAll();
    expect(s.bridge.argsOf('file_receive_cancel')).toEqual([{ id: '1' }]);
    expect(s.rows()[0]).toMatchObject({ status: 'error', moveFailed: false, error: RX_SESSION_ENDED });
  });

  it('a move retry failing after cancelAll leaves the row ended, with no retry offered', async () => {
    const s = setup();
    const held = hold();
    s.bridge.handlers.file_receive_done = async () => {
      await held.wait();
      throw NO_SPACE;
    };
    await s.drive(meta('{"id":1,"name":"f","size":1,"total_chunks":1}'));
    await s.drive(chunk(1n, 0, [1]));
    let pending = s.drive(done(1n));
    await held.reached();
    held.release();
    await pending;
    expect(s.rows()[0].moveFailed).toBe(true);
    const toasts = s.toasts.length;
    pending = s.rx.retryMove('1');
    await held.reached();
    await s.rx.cancelAll();
    held.release();
    await pending;
    expect(s.rows()[0]).toMatchObject({ status: 'error', moveFailed: false, error: RX_SESSION_ENDED });
    expect(s.toasts).toHaveLength(toasts);
  });

  it('a done failing after cancelAll leaves the row ended, with no toast and no resume request', async () => {
    const s = setup();
    const held = hold();
    s.bridge.handlers.file_receive_done = async () => {
      await held.wait();
      throw NO_SPACE;
    };
    await s.drive(meta('{"id":1,"name":"f","size":1,"total_chunks":1}'));
    await s.drive(chunk(1n, 0, [1]));
    const pending = s.drive(done(1n));
    await held.reached();
    await s.rx.cancelAll();
    held.release();
    await pending;
    expect(s.rows()[0]).toMatchObject({ status: 'error', moveFailed: false, error: RX_SESSION_ENDED });
    expect(s.toasts).toEqual([]);
    expect(s.bridge.argsOf('file_receive_missing')).toEqual([]);
  });

  it('a file whose move failed can be moved again, or deleted by clearing its row', async () => {
    const s = setup();
    const done1 = s.bridge.handlers.file_receive_done;
    s.bridge.handlers.file_receive_done = () => {
      throw NO_SPACE;
    };
    for (const id of [1n, 2n]) {
      await s.drive(meta(`{"id":${id},"name":"f${id}","size":1,"total_chunks":1}`));
      await s.drive(chunk(id, 0, [1]));
      await s.drive(done(id));
    }
    expect(s.rows().map((r) => [r.status, r.moveFailed])).toEqual([
      ['error', true],
      ['error', true],
    ]);
    s.bridge.handlers.file_receive_done = done1;
    await s.rx.retryMove('1');
    expect(s.rows()[0]).toMatchObject({ status: 'done', savedPath: '/home/u/Downloads/Telvane-Inbox/a.txt', moveFailed: false });
    await s.rx.clearRow(s.rows()[1].key);
    expect(s.bridge.argsOf('file_receive_cancel')).toEqual([{ id: '2' }]);
    expect(s.rows().map((r) => r.id)).toEqual(['1']);
    // a saved row is only forgotten
    await s.rx.clearRow(s.rows()[0].key);
    expect(s.bridge.argsOf('file_receive_cancel')).toHaveLength(1);
  });
});

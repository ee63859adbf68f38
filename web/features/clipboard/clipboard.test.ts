// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { b64, FakeLink, flush, installFakeBridge, unb64 } from '../../shared/testing/fakeBridge';
import { clipHash, incomingImageHash, localImageHash, type ClipHashRef } from './clipHash';
import {
  encryptAndSendClipImageBytes,
  pickAndEncryptClipImage,
  readLocalClipboardImageBytes,
  setImageCodec,
  type ImageCodec,
} from './clipImage';
import { imageExtension, parseClipRecord } from './clipRecord';
import { handleIncomingClip, type IncomingClipContext } from './incomingClip';
import { startClipboardSync, type ClipSyncDeps } from './clipboardSync';
import { onSendClipboard } from './manualSend';
import type { RemoteClipImage } from './remoteClipImage';

describe('clipHash', () => {
  it('is the 31-multiplier hash wrapped to signed 32 bits', () => {
    expect(clipHash('')).toBe('0');
    expect(clipHash('hi')).toBe('3329');
    // Reference computed with exact integers, wrapped once at the end of each step.
    const text = '剪贴板 sync ✓ '.repeat(40);
    let h = 0n;
    for (let i = 0; i < text.length; i++) h = BigInt.asIntN(32, h * 31n + BigInt(text.charCodeAt(i)));
    expect(clipHash(text)).toBe(h.toString());
  });

  it('image hashes name length and edge bytes, or the base64 head', () => {
    expect(localImageHash(Uint8Array.from([7, 1, 9]))).toBe(clipHash('img:3:7:9'));
    expect(incomingImageHash(100, 'A'.repeat(40))).toBe(clipHash(`img:100:${'A'.repeat(24)}`));
  });
});

describe('parseClipRecord', () => {
  const enc = (s: string) => Array.from(new TextEncoder().encode(s));
  it.each([
    ['text record', [1, ...enc('hi')], { kind: 'text', text: 'hi' }],
    ['byte 3 is text as a whole', [3, ...enc('ab')], { kind: 'text', text: '\u0003ab' }],
    ['image with padded format', [2, 80, 78, 71, 32, 9, 8], { kind: 'image', format: 'PNG', bytes: Uint8Array.from([9, 8]) }],
    ['image of only a format', [2, 74, 80, 69, 71], { kind: 'image', format: 'JPEG', bytes: new Uint8Array() }],
    ['short image record', [2, 80, 78, 71], null],
    ['empty record', [], null],
  ])('%s', (_n, bytes, want) => {
    expect(parseClipRecord(Uint8Array.from(bytes))).toEqual(want);
  });

  it.each([
    ['PNG', 'png'],
    ['JPEG', 'jpg'],
    [' we-bp!', 'webp'],
    ['', 'png'],
    ['??', 'png'],
  ])('extension of %j is %s', (fmt, ext) => expect(imageExtension(fmt)).toBe(ext));
});

const fakeCodec = (pngSize?: number): ImageCodec => ({
  rgbaToPng: async (_rgba, w, h) => Uint8Array.from([137, w, h]),
  toPng: async (bytes) => (pngSize === undefined ? Uint8Array.from([137, ...bytes.slice(0, 3)]) : new Uint8Array(pngSize)),
});

describe('clipboard images', () => {
  let prev: ImageCodec;
  beforeEach(() => (prev = setImageCodec(fakeCodec())));
  afterEach(() => setImageCodec(prev));

  it('falls back to none when the plugin refuses read_image (not granted)', async () => {
    installFakeBridge({
      'clipboard.read_image': () => {
        throw 'clipboard.read_image not allowed';
      },
    });
    expect(await readLocalClipboardImageBytes()).toBeNull();
  });

  it('draws plugin pixels as PNG only when they cover width × height', async () => {
    const bridge = installFakeBridge({ 'clipboard.read_image': () => ({ width: 2, height: 1, rgba: new Array(8).fill(1) }) });
    expect(Array.from((await readLocalClipboardImageBytes())!)).toEqual([137, 2, 1]);
    bridge.handlers['clipboard.read_image'] = () => ({ width: 2, height: 2, rgba: new Array(8).fill(1) });
    expect(await readLocalClipboardImageBytes()).toBeNull();
  });

  it.each([
    ['no bytes', new Uint8Array(), 'x.png', undefined, '图片为空'],
    ['over 8 MiB after conversion', Uint8Array.from([1, 2]), 'big.jpg', 8 * 1024 * 1024 + 1, '图片超过 8MB，请用文件传输'],
  ])('refuses %s', async (_n, bytes, name, pngSize, reason) => {
    setImageCodec(fakeCodec(pngSize));
    const bridge = installFakeBridge({ e2e_encrypt_clip_image: () => 'AA==' });
    const link = new FakeLink();
    expect(await encryptAndSendClipImageBytes({ sessionId: 's', send: (b) => link.send(b), bytes, sourceName: name })).toEqual({
      ok: false,
      reason,
    });
    expect(bridge.calls).toEqual([]);
  });

  it('accepts exactly 8 MiB, seals the PNG bytes and reports KB; a closed channel is "通道未就绪"', async () => {
    const bridge = installFakeBridge({ e2e_encrypt_clip_image: () => 'AQID' });
    const link = new FakeLink();
    const send = (b: Uint8Array) => link.send(b);
    const r = await encryptAndSendClipImageBytes({ sessionId: 's', send, bytes: new Uint8Array(8 * 1024 * 1024), sourceName: 'a.PNG' });
    expect(r).toEqual({ ok: true, kb: 8192 });
    expect(Array.from(link.sent[0])).toEqual([1, 2, 3]);
    expect((bridge.argsOf('e2e_encrypt_clip_image')[0].imageB64 as string).length).toBe(4 * Math.ceil((8 * 1024 * 1024) / 3));
    link.isOpen = false;
    expect(await encryptAndSendClipImageBytes({ sessionId: 's', send, bytes: Uint8Array.from([1]) })).toEqual({
      ok: false,
      reason: '通道未就绪',
    });
  });

  it('a picked picture: cancelled when nothing is chosen, converted and sent otherwise', async () => {
    const bridge = installFakeBridge({
      'dialog.open': () => null,
      'fs.size': () => 4,
      'fs.read_file': () => b64([5, 6, 7, 8]),
      e2e_encrypt_clip_image: () => 'AA==',
    });
    const link = new FakeLink();
    expect(await pickAndEncryptClipImage({ sessionId: 's', send: (b) => link.send(b) })).toEqual({ ok: false, reason: 'cancelled' });
    bridge.handlers['dialog.open'] = () => '/pics/cat.jpg';
    expect(await pickAndEncryptClipImage({ sessionId: 's', send: (b) => link.send(b) })).toEqual({ ok: true, kb: 0 });
    expect(bridge.argsOf('dialog.open')[0]).toMatchObject({ multiple: false, directory: false });
    expect(Array.from(unb64(bridge.argsOf('e2e_encrypt_clip_image')[0].imageB64 as string))).toEqual([137, 5, 6, 7]);
  });

  it('a picked file larger than 8 MiB is refused before it is read', async () => {
    const bridge = installFakeBridge({
      'dialog.open': () => '/pics/huge.png',
      'fs.size': () => 300 * 1024 * 1024,
      'fs.read_file': () => b64([5, 6, 7, 8]),
      e2e_encrypt_clip_image: () => 'AA==',
    });
    const link = new FakeLink();
    expect(await pickAndEncryptClipImage({ sessionId: 's', send: (b) => link.send(b) })).toEqual({
      ok: false,
      reason: '图片超过 8MB，请用文件传输',
    });
    expect(bridge.calls.map((c) => c.cmd)).toEqual(['dialog.open', 'fs.size']);
    expect(bridge.argsOf('fs.size')[0]).toEqual({ path: '/pics/huge.png' });
  });
});

describe('sync loop and incoming clipboard share one hash', () => {
  function rig() {
    let clip: string | null = null;
    const sentTexts: string[] = [];
    const sentImages: number[] = [];
    const hash: ClipHashRef = { current: null };
    const link = new FakeLink();
    let release: (() => void) | null = null;
    const deps: ClipSyncDeps = {
      readText: async () => clip,
      sendText: async (_s, text, send) => {
        if (release === null && text === 'slow') await new Promise<void>((r) => (release = r));
        if (!send(Uint8Array.from([1]))) throw new Error('closed');
        sentTexts.push(text);
      },
      readImage: async () => null,
      sendImage: async (o) => {
        sentImages.push(o.bytes.length);
        return { ok: true, kb: 0 };
      },
    };
    const sync = startClipboardSync({
      getSessionId: () => 's',
      getPeer: () => link,
      isKexDone: () => true,
      hash,
      deps,
      pollMs: 1_000_000,
    });
    return {
      sync,
      hash,
      link,
      deps,
      sentTexts,
      sentImages,
      setClip: (t: string | null) => (clip = t),
      release: () => release?.(),
    };
  }

  it('sends a changed text once, and nothing while it stays the same', async () => {
    const r = rig();
    r.setClip('hello');
    await r.sync.poll();
    await r.sync.poll();
    expect(r.sentTexts).toEqual(['hello']);
    r.sync.stop();
  });

  it('text written from the peer is not sent back by the next poll', async () => {
    const r = rig();
    await flush();
    const written: string[] = [];
    const ctx: IncomingClipContext = {
      enabled: () => true,
      autoSaveImage: () => false,
      hash: r.hash,
      setRemoteImage: () => {},
      showToast: () => {},
      writeText: async (t) => {
        written.push(t);
        r.setClip(t);
      },
    };
    await handleIncomingClip(b64([1, ...new TextEncoder().encode('from mac')]), ctx);
    await r.sync.poll();
    expect(written).toEqual(['from mac']);
    expect(r.sentTexts).toEqual([]);
    r.sync.stop();
  });

  it('blank text falls through to the image, sent once per image', async () => {
    const r = rig();
    r.setClip('   ');
    r.deps.readImage = async () => Uint8Array.from([1, 2, 3]);
    await r.sync.poll();
    await r.sync.poll();
    expect(r.sentImages).toEqual([3]);
    r.sync.stop();
  });

  it('never runs two sends at once, and a poll in flight sends nothing after stop', async () => {
    const r = rig();
    r.setClip('slow');
    const first = r.sync.poll();
    await flush();
    await r.sync.poll();
    r.sync.stop();
    r.release();
    await first;
    expect(r.sentTexts).toEqual([]);
    expect(r.link.sent).toEqual([]);
  });

  it('does not read the clipboard while the session cannot send', async () => {
    const r = rig();
    r.link.isOpen = false;
    let reads = 0;
    r.deps.readText = async () => {
      reads++;
      return 'x';
    };
    await r.sync.poll();
    expect(reads).toBe(0);
    r.sync.stop();
  });
});

describe('handleIncomingClip', () => {
  const image = [2, 80, 78, 71, 32, 1, 2, 3];
  function ctx(over: Partial<IncomingClipContext> = {}) {
    const shown: RemoteClipImage[] = [];
    const toasts: string[] = [];
    const c: IncomingClipContext = {
      enabled: () => true,
      autoSaveImage: () => false,
      hash: { current: null },
      setRemoteImage: (i) => shown.push(i),
      showToast: (t) => toasts.push(t),
      writeText: async () => {},
      ...over,
    };
    return { c, shown, toasts };
  }

  it('with sync off, nothing happens at all', async () => {
    const bridge = installFakeBridge({});
    const { c, shown } = ctx({ enabled: () => false });
    await handleIncomingClip(b64(image), c);
    expect(shown).toEqual([]);
    expect(bridge.calls).toEqual([]);
  });

  it('an image whose clipboard write is refused still shows the card, and keeps the hash', async () => {
    installFakeBridge({
      'clipboard.write_image': () => {
        throw 'clipboard.write_image not allowed';
      },
    });
    const { c, shown } = ctx();
    await handleIncomingClip(b64(image), c);
    expect(shown).toMatchObject([{ fmt: 'PNG', b64: b64([1, 2, 3]), size: 3 }]);
    expect(c.hash.current).toBeNull();
  });

  it('auto-save hands the image to the native save into Telvane-Inbox of the download folder; the toast names the file it got', async () => {
    const taken = new Set<string>();
    const bridge = installFakeBridge({
      'clipboard.write_image': () => null,
      'path.resolve_directory': () => '/home/u/Downloads',
      // as the native side does: a taken name gets " (1)" before its extension
      clipboard_save_image: (p) => {
        const { inboxDir, name } = p.args as { inboxDir: string; name: string };
        const got = taken.has(name) ? name.replace(/\.png$/, ' (1).png') : name;
        taken.add(got);
        return { path: `${inboxDir}/${got}`, name: got };
      },
    });
    const { c, toasts } = ctx({ autoSaveImage: () => true });
    const now = vi.spyOn(Date, 'now').mockReturnValue(1_700_000_000_000);
    await handleIncomingClip(b64(image), c);
    await handleIncomingClip(b64(image), c);
    now.mockRestore();
    const w = bridge.argsOf('clipboard_save_image');
    expect(w.map((a) => [a.inboxDir, a.name])).toEqual([
      ['/home/u/Downloads/Telvane-Inbox', 'remote_clip_1700000000000.png'],
      ['/home/u/Downloads/Telvane-Inbox', 'remote_clip_1700000000000.png'],
    ]);
    expect(ArrayBuffer.isView(w[0].dataB64) ? [...(w[0].dataB64 as Uint8Array)] : w[0].dataB64).toEqual([1, 2, 3]);
    expect(bridge.argsOf('fs.write_file')).toEqual([]);
    expect(toasts).toEqual(['图片已自动保存 · remote_clip_1700000000000.png', '图片已自动保存 · remote_clip_1700000000000 (1).png']);
    expect(c.hash.current).toBe(incomingImageHash(3, b64([1, 2, 3])));
  });
});

describe('onSendClipboard', () => {
  it('reports the same text, a send, and an empty clipboard', async () => {
    let text: string | null = 'abc';
    installFakeBridge({
      'clipboard.read_text': () => text,
      e2e_encrypt_clip: () => 'AQ==',
      'clipboard.read_image': () => {
        throw 'clipboard.read_image not allowed';
      },
    });
    const toasts: string[] = [];
    const link = new FakeLink();
    const c = {
      ready: () => true,
      getSessionId: () => 's',
      send: (b: Uint8Array) => link.send(b),
      hash: { current: null },
      showToast: (t: string) => toasts.push(t),
      setErr: () => {},
    };
    await onSendClipboard(c);
    await onSendClipboard(c);
    text = null;
    await onSendClipboard(c);
    await onSendClipboard({ ...c, ready: () => false });
    expect(toasts).toEqual(['已发送文字剪贴板', '已是最近同步内容', '当前剪贴板为空', '会话未就绪']);
    expect(link.sent).toHaveLength(1);
  });

  it.each([
    ['the sealing fails', { e2e_encrypt_clip: () => Promise.reject('encrypt: session not found: s') }, true, '发送剪贴板失败: encrypt: session not found: s'],
    ['"ctrl" is closed', { e2e_encrypt_clip: () => 'AQ==' }, false, '发送剪贴板失败: 通道未就绪'],
  ])('a text whose send fails says so, not that the clipboard is empty: %s', async (_n, handlers, open, want) => {
    installFakeBridge({
      'clipboard.read_text': () => 'some text',
      'clipboard.read_image': () => {
        throw 'clipboard.read_image not allowed';
      },
      ...handlers,
    });
    const toasts: string[] = [];
    const link = new FakeLink();
    link.isOpen = open;
    const hash = { current: null as string | null };
    await onSendClipboard({
      ready: () => true,
      getSessionId: () => 's',
      send: (b: Uint8Array) => link.send(b),
      hash,
      showToast: (t: string) => toasts.push(t),
      setErr: () => {},
    });
    expect(toasts).toEqual([want]);
    expect(hash.current).toBeNull();
  });
});

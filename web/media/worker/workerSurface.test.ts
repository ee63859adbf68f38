import { describe, expect, it } from 'vitest';
import { asCanvas, fakeCanvas, flush } from '../testing/fakes';
import type { FromWorker, ToWorker } from './protocol';
import { PictureWorkerHub, type WorkerLike } from './workerSurface';

function fakeWorker() {
  const posted: Array<{ m: ToWorker; transfer: Transferable[] }> = [];
  const w: WorkerLike & { emit(m: FromWorker): void; fail(): void } = {
    onmessage: null,
    onerror: null,
    postMessage: (m, transfer) => void posted.push({ m, transfer }),
    emit(m) {
      this.onmessage?.({ data: m } as MessageEvent<FromWorker>);
    },
    fail() {
      this.onerror?.(new Error('worker script refused'));
    },
  };
  return { w, posted, kinds: () => posted.map((p) => p.m.t) };
}

function rig() {
  const fw = fakeWorker();
  const hub = new PictureWorkerHub(() => fw.w);
  const c = fakeCanvas();
  let transferred = 0;
  const offscreen = { width: 0, height: 0 } as unknown as OffscreenCanvas;
  Object.assign(c, { transferControlToOffscreen: () => (transferred++, offscreen) });
  const frames: unknown[] = [];
  const errors: string[] = [];
  const events = { onH264Frame: (f: unknown) => void frames.push(f), onH264Error: (t: string) => void errors.push(t) };
  const canvas = asCanvas(c);
  return { fw, hub, c, canvas, events, frames, errors, offscreen, transferred: () => transferred };
}

const bytes = (n: number) => new Uint8Array([0xff, 0xd8, 0xff, n]);

describe('surfaces in the picture worker', () => {
  it('calls wait in order until the worker started, then reach it with their bytes handed over', async () => {
    const r = rig();
    const s = r.hub.surfaceFor(r.canvas, r.events);
    const key = new Uint8Array([0, 0, 0, 1, 0x65]);
    s.decodeH264(key, true, 7);
    const painted = s.paint(bytes(1), true, 8);
    s.resetH264();
    expect(r.fw.posted).toEqual([]);
    expect(r.transferred()).toBe(0);

    r.fw.w.emit({ t: 'ready' });
    expect(r.transferred()).toBe(1);
    expect(r.fw.kinds()).toEqual(['attach', 'h264', 'jpeg', 'h264-reset']);
    const [attach, h264, jpeg] = r.fw.posted;
    expect(attach.transfer).toEqual([r.offscreen]);
    expect(h264.transfer).toEqual([key.buffer]);
    expect(jpeg.m).toMatchObject({ t: 'jpeg', seq: 1, sample: true, ptsMs: 8 });
    const id = (attach.m as { id: number }).id;

    const out = { kind: 'drawn', width: 4, height: 2, mean: 1, startedAt: 0, decodedAt: 1, drawnAt: 2 } as const;
    r.fw.w.emit({ t: 'jpeg', id, seq: 1, out });
    expect(await painted).toEqual(out);
    r.fw.w.emit({ t: 'frame', id, frame: { displayWidth: 1280, displayHeight: 720, ptsMs: 7 } });
    expect(r.frames).toEqual([{ displayWidth: 1280, displayHeight: 720, ptsMs: 7 }]);
    expect(r.c.style.aspectRatio).toBe('unset');
    r.fw.w.emit({ t: 'h264-error', id, text: 'decoder 错误: x' });
    expect(r.errors).toEqual(['decoder 错误: x']);

    // A later screen on the same canvas takes the same surface; the canvas is never handed over twice.
    const frames2: unknown[] = [];
    expect(r.hub.surfaceFor(r.canvas, { onH264Frame: (f) => void frames2.push(f), onH264Error: () => {} })).toBe(s);
    r.fw.w.emit({ t: 'frame', id, frame: { displayWidth: 8, displayHeight: 8 } });
    expect([r.frames.length, frames2.length, r.transferred()]).toEqual([1, 1, 1]);
  });

  it('a worker that cannot start leaves the canvas to the page', async () => {
    const r = rig();
    const s = r.hub.surfaceFor(r.canvas, r.events);
    s.decodeH264(new Uint8Array([0, 0, 0, 1, 0x65]), true);
    r.fw.w.fail();
    await flush();
    expect(r.transferred()).toBe(0);
    expect(r.fw.posted).toEqual([]);
    // jsdom has no WebCodecs: the page's own decoder says so, as the sink would in such a web view.
    expect(r.errors).toEqual(['WebCodecs VideoDecoder 不可用']);
  });

  it('paints never stay unanswered: not drawn when the screen goes first, failed when the worker is lost', async () => {
    const r = rig();
    const s = r.hub.surfaceFor(r.canvas, r.events);
    const early = s.paint(bytes(1), false);
    s.dispose();
    expect(await early).toEqual({ kind: 'stale' });

    const t = rig();
    const u = t.hub.surfaceFor(t.canvas, t.events);
    t.fw.w.emit({ t: 'ready' });
    const out = u.paint(bytes(2), false);
    t.fw.w.fail();
    expect(await out).toEqual({ kind: 'failed' });
    expect(await u.paint(bytes(3), false)).toEqual({ kind: 'failed' });
  });
});

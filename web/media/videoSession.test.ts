import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { H264Capability } from './h264Support';
import { VideoSession } from './videoSession';
import { createStore } from 'zustand/vanilla';
import { initialVideoState, type VideoState } from './videoStore';
import { asCanvas, fakeCanvas, fakeDecoderApi, fakeImageDecoder, flush, jpegBytes } from './testing/fakes';

const frame = (key: boolean, body: Uint8Array) => {
  const b = new Uint8Array(body.length + 1);
  b[0] = key ? 1 : 0;
  b.set(body, 1);
  return b;
};
const h264 = (key: boolean, n = 0) => frame(key, new Uint8Array([0, 0, 0, 1, key ? 0x65 : 0x41, n]));
const jpeg = (tag = 0) => frame(true, jpegBytes(64, tag));

function setup() {
  const canvases = { main: fakeCanvas(), pip: fakeCanvas() };
  const dec = fakeImageDecoder();
  const fake = fakeDecoderApi();
  const sent: Array<[string, Record<string, unknown>]> = [];
  const store = createStore<VideoState>(initialVideoState);
  const v = new VideoSession({
    canvas: (t) => asCanvas(canvases[t]),
    sendSignal: (k, p) => sent.push([k, p]),
    tuneSettings: () => ({ quality: 'auto', frameRate: 60 }),
    log: () => {},
    userAgent: 'Mozilla/5.0 (X11; Linux x86_64)',
    capability: new H264Capability(() => fake.api),
    store,
    decodeBitmap: dec.decode,
    decoderApi: () => fake.api,
    mono: () => Date.now(),
  });
  const paintJpeg = async (i: number, w = 640, h = 360) => {
    dec.calls[i].d.resolve(dec.image(`j${i}`, w, h));
    await flush();
  };
  return { canvases, dec, fake, sent, store, v, paintJpeg };
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(1_700_000_000_000);
});
afterEach(() => vi.useRealTimers());

describe('VideoSession', () => {
  it('ignores plaintexts of 0 or 1 byte entirely', () => {
    const { v, dec } = setup();
    v.pushVideoFrame(new Uint8Array([1]), 'main');
    v.pushVideoFrame(new Uint8Array(0), 'main');
    expect(v.lastVideoAt).toBe(0);
    expect(dec.calls).toHaveLength(0);
  });

  it('paints JPEG on the main surface and publishes its figures', async () => {
    const { v, store, paintJpeg } = setup();
    v.pushVideoFrame(jpeg(), 'main');
    expect(v.lastVideoAt).toBe(Date.now());
    await paintJpeg(0, 1920, 1080);
    expect(store.getState()).toMatchObject({ hasVideo: true, stats: { fps: 1, srcWidth: 1920, srcHeight: 1080, dropped: 0 } });
  });

  it('a switch to H.264 and back makes a new main JPEG sink whose counters start at 0', async () => {
    const { v, store, fake, dec, paintJpeg } = setup();
    for (let n = 1; n <= 4; n++) v.pushVideoFrame(jpeg(n), 'main'); // two decode, 4 replaces 3: one dropped
    await paintJpeg(0);
    await paintJpeg(1);
    await paintJpeg(2);
    expect(dec.calls.map((c) => c.bytes[4])).toEqual([1, 2, 4]);
    expect(v.getFrameStats().dropped).toBe(1);

    v.pushVideoFrame(h264(true), 'main');
    expect(store.getState().codecLabel).toBe('H264');
    await flush();
    fake.last().emit(1280, 720);
    expect(store.getState().stats).toMatchObject({ srcWidth: 1280, srcHeight: 720, dropped: 1 });

    vi.advanceTimersByTime(600);
    v.pushVideoFrame(jpeg(5), 'main');
    expect(store.getState().codecLabel).toBe('Jpeg');
    await paintJpeg(3, 800, 600);
    expect(dec.calls[3].bytes[4]).toBe(5);
    expect(store.getState().stats).toMatchObject({ srcWidth: 800, dropped: 0 });
  });

  it('sends pip pictures to the pip surface only', async () => {
    const { v, store, canvases, paintJpeg } = setup();
    v.pushVideoFrame(jpeg(), 'pip');
    expect(store.getState().hasPipVideo).toBe(true);
    await paintJpeg(0);
    expect(canvases.pip.ctx.drawn).toHaveLength(1);
    expect(canvases.main.ctx.drawn).toHaveLength(0);
    expect(store.getState().hasVideo).toBe(false);
  });

  it('a decoder error locks the session to JPEG and asks the agent for JPEG once', async () => {
    const { v, store, fake, sent } = setup();
    store.setState({ h264Promoted: true });
    expect(v.h264Allowed()).toBe(true);
    v.pushVideoFrame(h264(true), 'main');
    await flush();
    fake.last().fail('bad');
    expect(store.getState()).toMatchObject({ jpegLock: true, h264Promoted: false, codecLabel: 'Jpeg' });
    expect(v.h264Allowed()).toBe(false);
    expect(sent).toEqual([
      [
        'webrtc-tune',
        {
          codec: 'Jpeg',
          suggested_codec: 'Jpeg',
          quality: 'auto',
          frameRate: 60,
          fps: 60,
          jpeg_quality: 78,
          maxWidth: 1920,
          maxHeight: 1080,
          soft_tune: false,
          stream_cap_only: true,
        },
      ],
    ]);
    // H.264 still in flight fails again: no second request
    v.pushVideoFrame(h264(true), 'main');
    await flush();
    fake.last().fail('bad again');
    expect(sent).toHaveLength(1);
    v.clearJpegLock();
    expect(v.h264Allowed()).toBe(true);
  });

  it('three undecodable JPEG pictures in a row lock the session to JPEG', () => {
    const { v, store, sent } = setup();
    for (let i = 0; i < 3; i++) v.pushVideoFrame(frame(true, new Uint8Array(20).fill(7)), 'main');
    expect(store.getState().jpegLock).toBe(true);
    expect(sent).toHaveLength(1);
  });

  it('the watchdog asks for JPEG once after 4 s of H.264 without a painted picture', async () => {
    const { v, sent, store } = setup();
    v.setReady(true);
    v.pushVideoFrame(h264(true), 'main');
    for (let t = 0; t < 7; t++) {
      v.pushVideoFrame(h264(false, t), 'main');
      await vi.advanceTimersByTimeAsync(500);
    }
    expect(sent).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(500);
    expect(sent).toHaveLength(1);
    expect(store.getState().jpegLock).toBe(true);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(sent).toHaveLength(1);
  });

  it('no watchdog once a picture is painted, nor while the session is not ready', async () => {
    const a = setup();
    a.v.pushVideoFrame(h264(true), 'main');
    await vi.advanceTimersByTimeAsync(6_000);
    expect(a.sent).toHaveLength(0);

    const b = setup();
    b.v.setReady(true);
    b.v.pushVideoFrame(h264(true), 'main');
    await flush();
    b.fake.last().emit();
    await vi.advanceTimersByTimeAsync(6_000);
    expect(b.sent).toHaveLength(0);
    expect(vi.getTimerCount()).toBe(0);
  });

  it('the frame rate reads 0 one second after the last painted picture, in the store too', async () => {
    const { v, store, fake } = setup();
    v.pushVideoFrame(h264(true), 'main');
    await flush();
    for (let i = 0; i < 3; i++) {
      fake.last().emit();
      vi.advanceTimersByTime(100);
    }
    expect(v.getFrameStats().fps).toBe(3);
    expect(store.getState().stats.fps).toBeGreaterThan(0);
    vi.advanceTimersByTime(899);
    expect(v.getFrameStats().fps).toBe(1);
    vi.advanceTimersByTime(1);
    expect(v.getFrameStats().fps).toBe(0);
    await vi.advanceTimersByTimeAsync(1_200);
    expect(store.getState().stats.fps).toBe(0);
    expect(vi.getTimerCount()).toBe(0);
  });

  it('keeps the last accepted cursor record', () => {
    const { v, store } = setup();
    const rec = new Uint8Array(19);
    rec[0] = 1;
    rec[1] = 1;
    rec[2] = 40;
    v.onRemoteCursor(rec);
    expect(store.getState().cursor).toMatchObject({ visible: true, x: 40 });
    v.onRemoteCursor(new Uint8Array(5));
    expect(store.getState().cursor).toMatchObject({ visible: true, x: 40 });
  });

  it('after dispose nothing is drawn and the decoders are closed', async () => {
    const { v, fake, dec } = setup();
    v.pushVideoFrame(h264(true), 'main');
    await flush();
    v.dispose();
    expect(fake.last().closed).toBe(true);
    v.pushVideoFrame(jpeg(), 'main');
    expect(dec.calls).toHaveLength(0);
  });
});

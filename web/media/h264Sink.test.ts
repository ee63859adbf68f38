import { describe, expect, it } from 'vitest';
import { H264Sink } from './h264Sink';
import { asCanvas, fakeCanvas, fakeDecoderApi, flush, type FakeChunk } from './testing/fakes';

const pic = (n: number) => new Uint8Array([0, 0, 0, 1, 0x65, n]);
const ids = (chunks: FakeChunk[]) => chunks.map((c) => `${c.type[0]}${c.data[5]}`);

function setup(opts: Parameters<typeof fakeDecoderApi>[0] = {}) {
  const fake = fakeDecoderApi(opts);
  const canvas = fakeCanvas();
  const errors: string[] = [];
  const frames: VideoFrame[] = [];
  const sink = new H264Sink({
    canvasRef: () => asCanvas(canvas),
    api: () => fake.api,
    onError: (t) => errors.push(t),
    onFrame: (f) => frames.push(f),
  });
  return { fake, canvas, errors, frames, sink };
}

describe('H264Sink', () => {
  it('drops delta pictures until the first key picture, then submits in order with growing timestamps', async () => {
    const { fake, sink } = setup();
    sink.decodeBytes(pic(1), false);
    expect(fake.decoders).toHaveLength(0);
    sink.decodeBytes(pic(2), true);
    sink.decodeBytes(pic(3), false);
    await flush();
    sink.decodeBytes(pic(4), false);
    const d = fake.last();
    expect(d.configured).toEqual({ codec: 'avc1.42E028', optimizeForLatency: true });
    expect(ids(d.chunks)).toEqual(['k2', 'd3', 'd4']);
    expect(d.chunks.map((c) => c.timestamp)).toEqual([0, 33_333, 66_666]);
    expect(sink.getState()).toBe('ready');
  });

  it('pictures that arrive during configuration are submitted after it, in arrival order', async () => {
    const { fake, sink } = setup();
    fake.holdChecks();
    sink.decodeBytes(pic(1), true);
    sink.decodeBytes(pic(2), false);
    await flush();
    expect(sink.getState()).toBe('configuring');
    sink.decodeBytes(pic(3), false);
    fake.answer(0);
    // one more arrives before the configuration's continuation has run
    sink.decodeBytes(pic(4), false);
    await flush();
    sink.decodeBytes(pic(5), false);
    expect(fake.decoders).toHaveLength(1);
    expect(ids(fake.last().chunks)).toEqual(['k1', 'd2', 'd3', 'd4', 'd5']);
  });

  it.each([
    { supported: ['avc1.640028'], throwing: ['avc1.4D4028'], codec: 'avc1.640028' },
    { supported: ['avc1.4D4028', 'avc1.640028'], throwing: [], codec: 'avc1.4D4028' },
  ])('configures the first supported codec string ($codec)', async ({ supported, throwing, codec }) => {
    const { fake, sink } = setup({ supported, throwing });
    sink.decodeBytes(pic(1), true);
    await flush();
    expect(fake.last().configured?.codec).toBe(codec);
  });

  it('without a supported configuration: error, and the next picture tries again', async () => {
    const { fake, errors, sink } = setup({ supported: [] });
    sink.decodeBytes(pic(1), true);
    await flush();
    expect(sink.getState()).toBe('error');
    expect(errors).toEqual(['H.264 不被当前 WebView 支持']);
    sink.decodeBytes(pic(2), false);
    await flush();
    expect(fake.decoders).toHaveLength(2);
    expect(fake.decoders[0].closed).toBe(true);
  });

  it('without WebCodecs: unsupported, reported once, until reset', async () => {
    const errors: string[] = [];
    const sink = new H264Sink({ canvasRef: () => null, api: () => null, onError: (t) => errors.push(t) });
    sink.decodeBytes(pic(1), true);
    sink.decodeBytes(pic(2), true);
    await flush();
    expect(sink.getState()).toBe('unsupported');
    expect(errors).toEqual(['WebCodecs VideoDecoder 不可用']);
    sink.reset();
    expect(sink.getState()).toBe('idle');
  });

  it('a decoder error closes the decoder and waits for a key picture for the next one', async () => {
    const { fake, errors, sink } = setup();
    sink.decodeBytes(pic(1), true);
    await flush();
    const first = fake.last();
    first.fail('broken stream');
    expect(errors).toEqual(['decoder 错误: broken stream']);
    expect(first.closed).toBe(true);
    expect(sink.getState()).toBe('error');
    sink.decodeBytes(pic(2), false);
    await flush();
    expect(fake.decoders).toHaveLength(1);
    sink.decodeBytes(pic(3), true);
    await flush();
    expect(fake.decoders).toHaveLength(2);
    expect(ids(fake.last().chunks)).toEqual(['k3']);
  });

  it('a submit that throws is an error', async () => {
    const { fake, errors, sink } = setup();
    sink.decodeBytes(pic(1), true);
    await flush();
    fake.last().throwOnDecode = new Error('A key frame is required');
    sink.decodeBytes(pic(2), false);
    expect(sink.getState()).toBe('error');
    expect(errors).toEqual(['decode 失败: A key frame is required']);
  });

  it('a reset during configuration keeps the late answer from installing a decoder', async () => {
    const { fake, sink } = setup();
    fake.holdChecks();
    sink.decodeBytes(pic(1), true);
    await flush();
    sink.reset();
    fake.answer(0);
    await flush();
    expect(sink.getState()).toBe('idle');
    expect(fake.decoders[0].closed).toBe(true);
    expect(fake.decoders[0].chunks).toEqual([]);
  });

  it('draws each decoded frame at its size, then releases it; frames of a replaced decoder are not drawn', async () => {
    const { fake, canvas, frames, sink } = setup();
    sink.decodeBytes(pic(1), true);
    await flush();
    const d = fake.last();
    const f = d.emit(1280, 720);
    expect([canvas.width, canvas.height]).toEqual([1280, 720]);
    expect(canvas.ctx.drawn).toEqual([f]);
    expect(frames).toEqual([f]);
    expect(f.closed).toBe(true);
    sink.reset();
    const stale = d.emit();
    expect(canvas.ctx.drawn).toHaveLength(1);
    expect(stale.closed).toBe(true);
  });
});

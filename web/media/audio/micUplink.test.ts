import { describe, expect, it, vi } from 'vitest';
import { FakeAudioContext } from './fakeAudio';
import { base64ToBytes, bytesToBase64 } from '../../shared/base64';
import { MIC_QUEUE_FRAMES, MicUplink, floatToPcm16 } from './micUplink';

class FakeTrack {
  stopped = false;
  stop() {
    this.stopped = true;
  }
}

function fakeStream() {
  const tracks = [new FakeTrack()];
  return { tracks, stream: { getTracks: () => tracks } as unknown as MediaStream };
}

function setup(opts: { encrypt?: (sid: string, pcm: Uint8Array) => Promise<string>; sessionId?: string | null } = {}) {
  const ctxs: FakeAudioContext[] = [];
  const media = fakeStream();
  const sent: Uint8Array[] = [];
  const calls: string[] = [];
  const constraints: MediaStreamConstraints[] = [];
  const up = new MicUplink(
    () => (opts.sessionId === undefined ? 'sid-1' : opts.sessionId),
    (f) => sent.push(f),
    {
      getUserMedia: async (c) => {
        constraints.push(c);
        return media.stream;
      },
      createContext: (rate) => {
        const c = new FakeAudioContext(rate);
        c.state = 'suspended';
        ctxs.push(c);
        return c as unknown as AudioContext;
      },
      encrypt:
        opts.encrypt ??
        (async (sid, pcm) => {
          calls.push(bytesToBase64(pcm));
          return bytesToBase64(new TextEncoder().encode(`${sid}:${pcm.length}`));
        }),
    },
  );
  return { up, ctxs, media, sent, calls, constraints };
}

const block = (n: number, v = 0.25) => new Float32Array(n).fill(v);

describe('PCM framing', () => {
  it('clamps, scales by 32,767 and truncates toward zero', () => {
    const pcm = floatToPcm16(new Float32Array([1.5, -1.0, 0.99999, -0.5, 0, -2]));
    const v = new DataView(pcm.buffer);
    expect([0, 1, 2, 3, 4, 5].map((i) => v.getInt16(i * 2, true))).toEqual([32767, -32767, 32766, -16383, 0, -32767]);
  });

  it('cuts blocks into 960-sample frames and keeps the rest', async () => {
    const { up, ctxs, sent, calls, constraints } = setup();
    await up.start();
    expect(constraints[0]).toEqual({
      audio: { echoCancellation: true, noiseSuppression: true, channelCount: 1, sampleRate: 48_000 },
      video: false,
    });
    expect(ctxs[0].resumed).toBe(1);
    expect(up.active).toBe(true);
    ctxs[0].process(block(2048));
    expect(up.pending.length).toBe(128);
    ctxs[0].process(block(2048));
    expect(up.pending.length).toBe(256);
    await vi.waitFor(() => expect(sent).toHaveLength(4));
    expect(calls.map((c) => base64ToBytes(c).length)).toEqual([1920, 1920, 1920, 1920]);
    expect(new TextDecoder().decode(sent[0])).toBe('sid-1:1920');
  });

  it('keeps one encryption call in flight and bounds the frames waiting for it', async () => {
    let release!: () => void;
    let open = 0;
    let most = 0;
    const { up, ctxs, sent } = setup({
      encrypt: async () => {
        open++;
        most = Math.max(most, open);
        await new Promise<void>((r) => (release = r));
        open--;
        return bytesToBase64(new Uint8Array([1]));
      },
    });
    await up.start();
    for (let i = 0; i < 10; i++) ctxs[0].process(block(2048)); // 21 frames while the first call is open
    expect(most).toBe(1);
    expect(up.dropped).toBe(21 - 1 - MIC_QUEUE_FRAMES);
    for (let i = 0; i < MIC_QUEUE_FRAMES + 1; i++) {
      await vi.waitFor(() => expect(open).toBe(1));
      release();
      await vi.waitFor(() => expect(sent.length).toBe(i + 1));
    }
    expect(up.sending).toBe(false);
  });

  it('drops frames without a session id and after stop, and loses failed frames silently', async () => {
    const a = setup({ sessionId: null });
    await a.up.start();
    a.ctxs[0].process(block(960));
    await Promise.resolve();
    expect(a.calls).toHaveLength(0);
    const b = setup({ encrypt: () => Promise.reject(new Error('kex not derived')) });
    await b.up.start();
    b.ctxs[0].process(block(960));
    await vi.waitFor(() => expect(b.up.dropped).toBe(1));
    b.up.stop();
    b.ctxs[0].process(block(960));
    expect(b.up.dropped).toBe(1);
  });
});

describe('start and stop', () => {
  it('stop releases the processor, the context and every track', async () => {
    const { up, ctxs, media } = setup();
    await up.start();
    ctxs[0].process(block(500));
    up.stop();
    expect(ctxs[0].processor?.disconnected).toBe(true);
    expect(ctxs[0].closed).toBe(1);
    expect(media.tracks[0].stopped).toBe(true);
    expect(up.pending.length).toBe(0);
    expect(up.active).toBe(false);
  });

  it('a failure after capture was granted stops what it holds', async () => {
    const media = fakeStream();
    const up = new MicUplink(() => 's', () => undefined, {
      getUserMedia: async () => media.stream,
      createContext: () => {
        throw new Error('Web Audio API unavailable');
      },
    });
    await expect(up.start()).rejects.toThrow('Web Audio API unavailable');
    expect(media.tracks[0].stopped).toBe(true);
    expect(up.active).toBe(false);
  });

  it('a stop while the permission is asked leaves no capture open', async () => {
    const media = fakeStream();
    let grant!: () => void;
    const up = new MicUplink(() => 's', () => undefined, {
      getUserMedia: () => new Promise((r) => (grant = () => r(media.stream))),
      createContext: () => new FakeAudioContext(48_000) as unknown as AudioContext,
    });
    const started = up.start();
    up.stop();
    grant();
    await started;
    expect(media.tracks[0].stopped).toBe(true);
    expect(up.active).toBe(false);
  });
});

import { describe, expect, it, vi } from 'vitest';
import { AudioPlayer, type PlayerStats } from './audioPlayer';
import { FakeAudioContext } from './fakeAudio';
import { audioBufferForRtt, createAudioContext } from './format';
import { base64ToBytes, bytesToBase64 } from '../../shared/base64';

function setup(opts: { decode?: (b64: string) => Promise<string>; activate?: () => Promise<unknown> } = {}) {
  const contexts: FakeAudioContext[] = [];
  let clock = 0;
  const stats: PlayerStats[] = [];
  const decoded: string[] = [];
  const player = new AudioPlayer({
    createContext: (rate) => {
      const c = new FakeAudioContext(rate);
      contexts.push(c);
      return c as unknown as AudioContext;
    },
    decode:
      opts.decode ??
      (async (b64) => {
        decoded.push(b64);
        return bytesToBase64(new Uint8Array(1920));
      }),
    activate: opts.activate ?? (async () => null),
    now: () => clock,
    onStats: (s) => stats.push(s),
  });
  return { player, contexts, stats, decoded, tick: (ms: number) => (clock += ms) };
}

/** One frame of s16le PCM holding `value` in every sample. */
function frame(value = 0, samples = 960): Uint8Array {
  const b = new Uint8Array(samples * 2);
  const v = new DataView(b.buffer);
  for (let i = 0; i < samples; i++) v.setInt16(i * 2, value, true);
  return b;
}

const close = (a: number, b: number) => expect(a).toBeCloseTo(b, 9);

describe('jitter buffer by round-trip time', () => {
  it.each([
    [0, 60, 240], [-5, 60, 240], [39, 40, 160], [40, 55, 200], [79, 55, 200], [80, 70, 260], [139, 70, 260],
    [140, 95, 320], [219, 95, 320], [220, 120, 400], [900, 120, 400],
  ])('rtt %d → %d / %d', (rtt, t, m) => expect(audioBufferForRtt(rtt)).toEqual({ targetMs: t, maxMs: m }));

  it.each<[number, number | undefined, number, number]>([
    [10, undefined, 30, 90],
    [200, 1000, 180, 480],
    [40, 160, 40, 160],
    [120, 400, 120, 400],
    [60, undefined, 60, 192],
    [100, 50, 100, 160],
  ])('setBufferProfile(%d, %s) → %d / %d', (t, m, et, em) => {
    const { player } = setup();
    player.setBufferProfile(t, m);
    expect([player.targetBufferMs, player.maxBufferMs]).toEqual([et, em]);
  });
});

describe('scheduling', () => {
  it('plays raw frames back to back behind the target', () => {
    const { player, contexts } = setup();
    player.pushPcm(frame(16384));
    player.pushPcm(frame(-32768));
    const ctx = contexts[0];
    expect(ctx.sampleRate).toBe(48_000);
    expect(ctx.scheduled).toHaveLength(2);
    close(ctx.scheduled[0].at, 0.06);
    close(ctx.scheduled[1].at, 0.08);
    expect(ctx.scheduled[0].samples[0]).toBe(0.5);
    expect(ctx.scheduled[1].samples[959]).toBe(-1);
    expect(player.frames).toBe(2);
    expect(player.underruns).toBe(0);
  });

  it('counts an underrun only after a buffer was scheduled, and restarts at now + target', () => {
    const { player, contexts } = setup();
    player.pushPcm(frame());
    const ctx = contexts[0];
    ctx.currentTime = 1.0; // the buffer ran out long ago
    player.pushPcm(frame());
    close(ctx.scheduled[1].at, 1.06);
    expect(player.underruns).toBe(1);
    player.close();
    player.pushPcm(frame());
    expect(player.underruns).toBe(1);
  });

  it('pulls the playhead back when it runs more than the maximum ahead', () => {
    const { player, contexts } = setup();
    player.pushPcm(frame());
    const ctx = contexts[0];
    player.playhead = ctx.currentTime + 0.3;
    player.pushPcm(frame());
    close(ctx.scheduled[1].at, 0.06);
    // within the maximum it stays
    player.playhead = 0.2;
    player.pushPcm(frame());
    close(ctx.scheduled[2].at, 0.2);
  });

  it('ignores empty frames and sends other lengths to the decoder', async () => {
    const { player, contexts, decoded } = setup();
    player.pushPcm(new Uint8Array(0));
    expect(contexts).toHaveLength(0);
    player.pushPcm(new Uint8Array(1919).fill(1));
    player.pushPcm(new Uint8Array(1921).fill(2));
    player.pushPcm(new Uint8Array(60).fill(3));
    await vi.waitFor(() => expect(contexts[0]?.scheduled).toHaveLength(3));
    expect(decoded.map((b) => base64ToBytes(b).length)).toEqual([1919, 1921, 60]);
    expect(base64ToBytes(decoded[2])[0]).toBe(3);
  });

  it('skips a packet that does not decode', async () => {
    const debug = vi.spyOn(console, 'debug').mockImplementation(() => undefined);
    let n = 0;
    const { player, contexts } = setup({
      decode: async () => {
        if (n++ === 0) throw 'opus: decode: corrupted stream';
        return bytesToBase64(frame(1));
      },
    });
    player.pushPcm(new Uint8Array(50));
    player.pushPcm(new Uint8Array(50));
    await vi.waitFor(() => expect(player.frames).toBe(1));
    expect(contexts[0].scheduled).toHaveLength(1);
    expect(debug).toHaveBeenCalledWith('[audio] opus decode skip', 'opus: decode: corrupted stream');
    debug.mockRestore();
  });

  it('drops packets whose decode completes after close', async () => {
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    const { player, contexts } = setup({
      decode: async () => {
        await gate;
        return bytesToBase64(frame());
      },
    });
    player.pushPcm(new Uint8Array(40));
    player.close();
    release();
    await vi.waitFor(() => expect(player.decoding).toBe(0));
    expect(contexts).toHaveLength(0);
    expect(player.frames).toBe(0);
  });

  it('reports statistics at most every 500 ms', () => {
    const { player, contexts, stats, tick } = setup();
    tick(1_000);
    player.pushPcm(frame());
    player.pushPcm(frame());
    tick(499);
    player.pushPcm(frame());
    tick(1);
    contexts[0].currentTime = 0.05;
    player.pushPcm(frame());
    expect(stats).toEqual([
      { running: true, frames: 1, underruns: 0, bufferedMs: 80 },
      { running: true, frames: 4, underruns: 0, bufferedMs: 90 },
    ]);
  });

  it('loses the frame when there is no Web Audio', () => {
    const player = new AudioPlayer({
      createContext: () => {
        throw new Error('Web Audio API unavailable');
      },
    });
    expect(() => player.pushPcm(frame())).not.toThrow();
    expect(player.frames).toBe(0);
  });

  it('throws the platform text without an AudioContext', () => {
    const g = globalThis as { AudioContext?: unknown };
    const saved = g.AudioContext;
    delete g.AudioContext;
    expect(() => createAudioContext(48_000)).toThrow('Web Audio API unavailable');
    g.AudioContext = saved;
  });
});

describe('resume and close', () => {
  it('activates the audio session once per player, errors ignored', async () => {
    const activate = vi.fn().mockRejectedValue('setActive(true) failed: x');
    const { player, contexts } = setup({ activate });
    await player.resume();
    contexts[0].state = 'suspended';
    await player.resume();
    expect(activate).toHaveBeenCalledTimes(1);
    expect(contexts[0].resumed).toBe(1);
    player.close();
    expect(contexts[0].closed).toBe(1);
    expect(player.playhead).toBe(0);
    await player.resume();
    expect(contexts).toHaveLength(2);
    expect(activate).toHaveBeenCalledTimes(1);
  });
});

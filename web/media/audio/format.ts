// The one audio format of a session: 48 kHz mono s16le, 20 ms frames.

export const audioFormat = Object.freeze({
  sampleRate: 48_000,
  samplesPerFrame: 960,
  frameBytes: 1_920,
  targetBufferMs: 60,
  maxBufferMs: 240,
});

export interface BufferProfile {
  targetMs: number;
  maxMs: number;
}

/** Jitter-buffer depth for a round-trip time (0 or less: unknown). */
export function audioBufferForRtt(rtt: number): BufferProfile {
  if (!(rtt > 0)) return { targetMs: 60, maxMs: 240 };
  if (rtt < 40) return { targetMs: 40, maxMs: 160 };
  if (rtt < 80) return { targetMs: 55, maxMs: 200 };
  if (rtt < 140) return { targetMs: 70, maxMs: 260 };
  if (rtt < 220) return { targetMs: 95, maxMs: 320 };
  return { targetMs: 120, maxMs: 400 };
}

/** A Web Audio context at the given rate; throws when the platform has none. */
export function createAudioContext(sampleRate: number): AudioContext {
  const g = globalThis as { AudioContext?: typeof AudioContext; webkitAudioContext?: typeof AudioContext };
  const Ctor = g.AudioContext ?? g.webkitAudioContext;
  if (!Ctor) throw new Error('Web Audio API unavailable');
  return new Ctor({ sampleRate });
}


// A loop of test sound: a tone as 20 ms Opus packets (ffmpeg with libopus) or as raw PCM frames.
import { spawn } from 'node:child_process';

export const SAMPLE_RATE = 48_000;
export const FRAME_SAMPLES = 960;
export const FRAME_BYTES = FRAME_SAMPLES * 2;

export type AudioKind = 'opus' | 'pcm';

/** The packets of an Ogg stream, in order (packets may span pages). */
export function oggPackets(data: Buffer): Buffer[] {
  const packets: Buffer[] = [];
  let current: Buffer[] = [];
  let at = 0;
  while (at + 27 <= data.length) {
    if (data.toString('latin1', at, at + 4) !== 'OggS') throw new Error(`no Ogg page at ${at}`);
    const segments = data[at + 26];
    const table = data.subarray(at + 27, at + 27 + segments);
    let body = at + 27 + segments;
    for (const len of table) {
      current.push(data.subarray(body, body + len));
      body += len;
      if (len < 255) {
        packets.push(Buffer.concat(current));
        current = [];
      }
    }
    at = body;
  }
  return packets;
}

/** Opus packets of a tone, 20 ms each, without the two header packets. */
export async function renderOpusTone(seconds = 2, frequency = 440, ffmpeg = 'ffmpeg'): Promise<Buffer[]> {
  const args = [
    '-hide_banner', '-loglevel', 'error',
    '-f', 'lavfi', '-i', `sine=frequency=${frequency}:sample_rate=${SAMPLE_RATE}:duration=${seconds}`,
    '-ac', '1', '-c:a', 'libopus', '-b:a', '32k', '-frame_duration', '20', '-application', 'lowdelay',
    '-f', 'ogg', 'pipe:1',
  ];
  const child = spawn(ffmpeg, args, { stdio: ['ignore', 'pipe', 'pipe'] });
  const out: Buffer[] = [];
  let err = '';
  child.stdout.on('data', (d: Buffer) => out.push(d));
  child.stderr.on('data', (d: Buffer) => (err = (err + d.toString()).slice(-2000)));
  const code = await new Promise<number>((resolve, reject) => {
    child.on('error', reject);
    child.on('close', (c) => resolve(c ?? -1));
  });
  if (code !== 0) throw new Error(`ffmpeg exited with ${code}: ${err.trim()}`);
  const packets = oggPackets(Buffer.concat(out));
  if (packets.length < 3 || packets[0].toString('latin1', 0, 8) !== 'OpusHead') throw new Error('ffmpeg gave no Opus stream');
  return packets.slice(2).filter((p) => p.length > 0);
}

/** Raw PCM frames of a tone: 1,920 bytes of s16le each. */
export function pcmTone(seconds = 2, frequency = 440, amplitude = 0.3): Buffer[] {
  const frames: Buffer[] = [];
  const total = Math.round((seconds * SAMPLE_RATE) / FRAME_SAMPLES);
  for (let f = 0; f < total; f++) {
    const b = Buffer.alloc(FRAME_BYTES);
    for (let i = 0; i < FRAME_SAMPLES; i++) {
      const t = (f * FRAME_SAMPLES + i) / SAMPLE_RATE;
      b.writeInt16LE(Math.round(Math.sin(2 * Math.PI * frequency * t) * amplitude * 32767), i * 2);
    }
    frames.push(b);
  }
  return frames;
}

// Renders a loop of test pictures through ffmpeg: JPEG files or H.264 baseline access units.
import { spawn } from 'node:child_process';
import { mkdirSync, readFileSync, renameSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { PatternPainter } from './pattern.ts';
import { photoFrames, type Scene } from './scene.ts';
import { accessUnits, splitJpegs } from './split.ts';

export type Codec = 'Jpeg' | 'H264';

export interface StreamConfig {
  codec: Codec;
  width: number;
  height: number;
  fps: number;
  /** JPEG quality 1..100 (JPEG only). */
  jpegQuality: number;
  /** Target bit rate (H.264 only). */
  kbps: number;
  /** What the pictures show: the test pattern (default) or a photographic scene (scene.ts). */
  scene?: Scene;
}

export interface Picture {
  data: Buffer;
  key: boolean;
  /** Position in the loop; drawn into the picture's index band. */
  index: number;
}

export interface RenderedLoop {
  config: StreamConfig;
  pictures: Picture[];
  /** Wall time of the whole render divided by the number of pictures. */
  encodeMs: number;
}

export const LOOP_LENGTH = 60;

export function configKey(c: StreamConfig): string {
  const key = c.codec === 'Jpeg' ? `J ${c.width}x${c.height} q${c.jpegQuality}` : `H ${c.width}x${c.height} ${c.fps}fps ${c.kbps}k`;
  return c.scene && c.scene !== 'pattern' ? `${key} ${c.scene}` : key;
}

function* patternFrames(width: number, height: number, count: number): Generator<Buffer> {
  const painter = new PatternPainter(width, height);
  for (let i = 0; i < count; i++) yield painter.paint(i, count);
}

/** ffmpeg's -q:v for mjpeg (2 best .. 31 worst) from a 1..100 quality. */
export function mjpegQScale(quality: number): number {
  const q = Math.min(100, Math.max(1, Math.round(quality)));
  return Math.round(2 + ((100 - q) * 29) / 99);
}

function ffmpegArgs(c: StreamConfig, count: number): string[] {
  const input = ['-hide_banner', '-loglevel', 'error', '-f', 'rawvideo', '-pix_fmt', 'yuv420p', '-s', `${c.width}x${c.height}`, '-r', String(c.fps), '-i', 'pipe:0'];
  if (c.codec === 'Jpeg') {
    return [...input, '-frames:v', String(count), '-c:v', 'mjpeg', '-pix_fmt', 'yuvj420p', '-q:v', String(mjpegQScale(c.jpegQuality)), '-f', 'image2pipe', 'pipe:1'];
  }
  const kbps = Math.max(100, Math.round(c.kbps));
  return [
    ...input,
    '-frames:v', String(count),
    '-c:v', 'libx264', '-profile:v', 'baseline', '-preset', 'ultrafast', '-tune', 'zerolatency',
    '-g', String(count), '-keyint_min', String(count), '-sc_threshold', '0', '-bf', '0',
    '-b:v', `${kbps}k`, '-maxrate', `${kbps}k`, '-bufsize', `${kbps}k`,
    '-x264-params', 'aud=1:repeat-headers=1',
    '-bsf:v', 'h264_mp4toannexb', '-f', 'h264', 'pipe:1',
  ];
}

export async function renderLoop(config: StreamConfig, count = LOOP_LENGTH, ffmpeg = 'ffmpeg'): Promise<RenderedLoop> {
  const started = performance.now();
  const frames =
    config.scene === 'photo' ? photoFrames(config.width, config.height, config.fps, count, ffmpeg) : patternFrames(config.width, config.height, count);
  const child = spawn(ffmpeg, ffmpegArgs(config, count), { stdio: ['pipe', 'pipe', 'pipe'] });
  const out: Buffer[] = [];
  let err = '';
  child.stdout.on('data', (d: Buffer) => out.push(d));
  child.stderr.on('data', (d: Buffer) => (err = (err + d.toString()).slice(-2000)));
  const exited = new Promise<number>((resolve, reject) => {
    child.on('error', reject);
    child.on('close', (code) => resolve(code ?? -1));
  });
  child.stdin.on('error', () => {
    /* reported through the exit code */
  });
  let closed = false;
  child.once('close', () => (closed = true));
  try {
    for await (const frame of frames) {
      if (closed) break;
      if (!child.stdin.write(frame)) {
        await new Promise<void>((resolve) => {
          const done = () => {
            clearInterval(poll);
            resolve();
          };
          const poll = setInterval(() => closed && done(), 50);
          child.stdin.once('drain', done);
        });
      }
    }
  } catch (e) {
    child.kill();
    throw e;
  }
  child.stdin.end();
  const code = await exited;
  if (code !== 0) throw new Error(`ffmpeg exited with ${code}: ${err.trim()}`);
  const data = Buffer.concat(out);
  let pictures: Picture[];
  if (config.codec === 'Jpeg') {
    const { pictures: jpegs } = splitJpegs(data);
    pictures = jpegs.map((d, index) => ({ data: d, key: true, index }));
  } else {
    pictures = accessUnits(data).map((u, index) => ({ data: u.data, key: u.key, index }));
  }
  if (pictures.length !== count) throw new Error(`ffmpeg gave ${pictures.length} pictures, expected ${count}`);
  if (!pictures[0].key) throw new Error('the loop does not start with a key picture');
  return { config, pictures, encodeMs: (performance.now() - started) / count };
}

/** A rendered loop as bytes: encodeMs (float64), count (u32), then per picture key (u8), index (u32), length (u32), data. */
export function packLoop(loop: RenderedLoop): Buffer {
  const head = Buffer.alloc(12);
  head.writeDoubleBE(loop.encodeMs, 0);
  head.writeUInt32BE(loop.pictures.length, 8);
  const parts: Buffer[] = [head];
  for (const p of loop.pictures) {
    const h = Buffer.alloc(9);
    h.writeUInt8(p.key ? 1 : 0, 0);
    h.writeUInt32BE(p.index, 1);
    h.writeUInt32BE(p.data.length, 5);
    parts.push(h, p.data);
  }
  return Buffer.concat(parts);
}

export function unpackLoop(config: StreamConfig, bytes: Buffer): RenderedLoop {
  if (bytes.length < 12) throw new Error('loop file too short');
  const encodeMs = bytes.readDoubleBE(0);
  const count = bytes.readUInt32BE(8);
  const pictures: Picture[] = [];
  let at = 12;
  for (let i = 0; i < count; i++) {
    if (at + 9 > bytes.length) throw new Error('loop file cut short');
    const key = bytes.readUInt8(at) === 1;
    const index = bytes.readUInt32BE(at + 1);
    const len = bytes.readUInt32BE(at + 5);
    at += 9;
    if (at + len > bytes.length) throw new Error('loop file cut short');
    pictures.push({ data: Buffer.from(bytes.subarray(at, at + len)), key, index });
    at += len;
  }
  if (at !== bytes.length || !pictures.length || !pictures[0].key) throw new Error('loop file malformed');
  return { config, pictures, encodeMs };
}

/**
 * Keeps a few rendered loops so that switching back and forth costs nothing. With a folder, rendered
 * loops are also kept there, so that an agent started again (a new process) streams at once.
 */
export class LoopCache {
  private loops = new Map<string, Promise<RenderedLoop>>();

  constructor(
    private max = 4,
    private dir: string | null = null,
  ) {}

  get(config: StreamConfig): Promise<RenderedLoop> {
    const key = configKey(config);
    let p = this.loops.get(key);
    if (p) {
      this.loops.delete(key);
      this.loops.set(key, p);
      return p;
    }
    p = this.load(config) ?? this.render(config);
    p.catch(() => this.loops.delete(key));
    this.loops.set(key, p);
    while (this.loops.size > this.max) this.loops.delete(this.loops.keys().next().value as string);
    return p;
  }

  private file(config: StreamConfig): string | null {
    return this.dir ? join(this.dir, `${configKey(config).replace(/[^A-Za-z0-9]+/g, '_')}.loop`) : null;
  }

  private load(config: StreamConfig): Promise<RenderedLoop> | null {
    const f = this.file(config);
    if (!f) return null;
    try {
      return Promise.resolve(unpackLoop(config, readFileSync(f)));
    } catch {
      return null; // not there yet, or unreadable: render it
    }
  }

  private async render(config: StreamConfig): Promise<RenderedLoop> {
    const loop = await renderLoop(config);
    const f = this.file(config);
    if (f) {
      try {
        mkdirSync(this.dir!, { recursive: true });
        const tmp = `${f}.${process.pid}.tmp`;
        writeFileSync(tmp, packLoop(loop));
        renameSync(tmp, f);
      } catch {
        // the folder is only a shortcut
      }
    }
    return loop;
  }
}

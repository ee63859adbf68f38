import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { describe, it } from 'node:test';
import { cursorRecord } from '../src/records.ts';
import { applyTune, initialTune, refit } from '../src/tune.ts';
import { LoopCache, packLoop, renderLoop, unpackLoop, type StreamConfig } from '../src/video/encode.ts';
import { mkdtempSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { readPictureIndex } from '../src/video/pattern.ts';
import { accessUnits, nalType, nalUnits } from '../src/video/split.ts';

/** Decodes a JPEG file or an H.264 stream with ffmpeg into RGBA pictures. */
function decode(data: Buffer, format: 'mjpeg' | 'h264', w: number, h: number): Buffer[] {
  const r = spawnSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-f', format, '-i', 'pipe:0', '-f', 'rawvideo', '-pix_fmt', 'rgba', 'pipe:1'], { input: data, maxBuffer: 1 << 28 });
  assert.equal(r.status, 0, r.stderr?.toString());
  const size = w * h * 4;
  const out: Buffer[] = [];
  for (let o = 0; o + size <= r.stdout.length; o += size) out.push(r.stdout.subarray(o, o + size));
  return out;
}

const base: StreamConfig = { codec: 'Jpeg', width: 320, height: 180, fps: 30, jpegQuality: 80, kbps: 800 };

describe('test pictures', () => {
  it('JPEG loop: whole files whose painted index band reads back', async () => {
    const loop = await renderLoop(base, 12);
    assert.equal(loop.pictures.length, 12);
    for (const p of loop.pictures) {
      assert.deepEqual([...p.data.subarray(0, 3)], [0xff, 0xd8, 0xff]);
      assert.deepEqual([...p.data.subarray(-2)], [0xff, 0xd9]);
      assert.equal(p.key, true);
      const [rgba] = decode(p.data, 'mjpeg', 320, 180);
      assert.equal(readPictureIndex(rgba, 320, 180), p.index);
    }
  });

  it('photographic scene: pictures that differ from one another, whose index band reads back', async () => {
    const loop = await renderLoop({ ...base, scene: 'photo' }, 6);
    const decoded = loop.pictures.map((p) => decode(p.data, 'mjpeg', 320, 180)[0]);
    assert.deepEqual(decoded.map((rgba) => readPictureIndex(rgba, 320, 180)), [0, 1, 2, 3, 4, 5]);
    for (let i = 1; i < decoded.length; i++) assert.ok(!decoded[i].equals(decoded[i - 1]), `picture ${i} repeats the one before`);
    // Not the pattern: the same configuration without the scene gives other bytes.
    const pattern = await renderLoop(base, 1);
    assert.ok(!pattern.pictures[0].data.equals(loop.pictures[0].data));
  });

  it('H.264 loop: one Annex B access unit per picture, key picture first with its parameter sets', async () => {
    const loop = await renderLoop({ ...base, codec: 'H264', width: 640, height: 360 }, 10);
    assert.equal(loop.pictures.length, 10);
    assert.deepEqual(loop.pictures.map((p) => p.key), [true, ...Array(9).fill(false)]);
    const firstTypes = nalUnits(loop.pictures[0].data).map(nalType);
    assert.ok(firstTypes.includes(7) && firstTypes.includes(8) && firstTypes.includes(5), String(firstTypes));
    for (const p of loop.pictures) assert.ok(p.data.subarray(0, 4).equals(Buffer.from([0, 0, 0, 1])) || p.data.subarray(0, 3).equals(Buffer.from([0, 0, 1])));
    // Played from its key picture, the stream decodes to pictures whose index bands read back in order.
    const pictures = decode(Buffer.concat(loop.pictures.map((p) => p.data)), 'h264', 640, 360);
    assert.deepEqual(pictures.map((rgba) => readPictureIndex(rgba, 640, 360)), loop.pictures.map((p) => p.index));
  });

  it('groups NAL units into access units without delimiters too', () => {
    const nal = (type: number, firstMb = true) => Buffer.from([0, 0, 0, 1, 0x60 | type, firstMb ? 0x80 : 0x40, 0xaa]);
    const stream = Buffer.concat([nal(7), nal(8), nal(5), nal(5, false), nal(1), nal(1, false), nal(6), nal(1)]);
    assert.deepEqual(accessUnits(stream).map((u) => [u.key, nalUnits(u.data).length]), [[true, 4], [false, 2], [false, 2]]);
  });

  it('refuses a size that cannot be encoded', async () => {
    await assert.rejects(renderLoop({ ...base, width: 321 }, 2), /bad picture size/);
  });
});

describe('stream tuning', () => {
  const tune = (prev = initialTune(1920, 1080), payload: unknown = {}, policy: 'promote' | 'follow' | 'jpeg' = 'promote') => applyTune(prev, payload, policy, 1920, 1080);

  it('fits the display into the cap without enlarging it, sides even', () => {
    assert.deepEqual([tune(undefined, { maxWidth: 1280, maxHeight: 720 }).config.width, tune(undefined, { maxWidth: 1280, maxHeight: 720 }).config.height], [1280, 720]);
    assert.deepEqual(((c) => [c.width, c.height])(tune(undefined, { maxWidth: 3840, maxHeight: 2160 }).config), [1920, 1080]);
    assert.deepEqual(((c) => [c.width, c.height])(tune(undefined, { maxWidth: 1001, maxHeight: 1001 }).config), [1000, 562]);
    assert.deepEqual(((c) => [c.width, c.height])(refit(tune(undefined, { maxWidth: 1920, maxHeight: 1080 }), 1280, 1024).config), [1280, 1024]);
  });

  it('takes rate, quality and bit rate, clamped, and keeps what a request lacks or gets wrong', () => {
    const t = tune(undefined, { frameRate: 500, jpeg_quality: 0, kbps: 2500 });
    assert.deepEqual([t.config.fps, t.config.jpegQuality, t.config.kbps], [120, 1, 2500]);
    const u = tune(t, { fps: 'fast', jpeg_quality: null, maxWidth: -5 });
    assert.deepEqual([u.config.fps, u.config.jpegQuality, u.capWidth], [120, 1, t.capWidth]);
    assert.deepEqual(tune(t, 'not an object').config, t.config);
  });

  it('promotes to H.264 only when asked to, and falls back on a JPEG request', () => {
    const rows: [string, Record<string, unknown>[], string[]][] = [
      ['promote', [{ codec: 'H264' }, { codec: 'H264', promote_h264: true }, { codec: 'H264' }, { codec: 'Jpeg' }, { codec: 'H264' }], ['Jpeg', 'H264', 'H264', 'Jpeg', 'Jpeg']],
      ['follow', [{ codec: 'H264' }, { codec: 'Jpeg' }, { suggested_codec: 'H264' }, { codec: 'VP9' }], ['H264', 'Jpeg', 'H264', 'H264']],
      ['jpeg', [{ codec: 'H264', promote_h264: true }], ['Jpeg']],
    ];
    for (const [policy, requests, codecs] of rows) {
      let s = initialTune(1920, 1080);
      const seen = requests.map((r) => (s = tune(s, r, policy as 'promote')).config.codec);
      assert.deepEqual(seen, codecs, policy);
    }
  });
});

describe('cursor records', () => {
  it('writes the little-endian head and an optional bitmap', () => {
    const r = cursorRecord({ visible: true, x: -5, y: 300, hotX: 1, hotY: 2, width: 2, height: 2, shapeKind: 7, bitmap: Buffer.from('0000ffff'.repeat(4), 'hex') });
    assert.equal(r.length, 19 + 4 + 16);
    assert.deepEqual([r[0], r[1], r.readInt32LE(2), r.readInt32LE(6), r.readUInt16LE(10), r.readUInt16LE(12), r.readUInt16LE(14), r.readUInt16LE(16), r[18], r.readUInt32LE(19)], [1, 3, -5, 300, 1, 2, 2, 2, 7, 16]);
    const bare = cursorRecord({ visible: false, x: 1, y: 1 });
    assert.deepEqual([bare.length, bare[1]], [19, 0]);
  });
});

describe('the loop folder', () => {
  it('a loop rendered by one cache is read back by the next one; a damaged file is rendered again', async () => {
    const dir = mkdtempSync(join(tmpdir(), 'agent-loops-'));
    try {
      const config = { ...base, width: 160, height: 96 };
      const first = await new LoopCache(4, dir).get(config);
      const files = readdirSync(dir);
      assert.equal(files.length, 1);
      const again = await new LoopCache(4, dir).get(config);
      assert.deepEqual(again.pictures.map((p) => p.data), first.pictures.map((p) => p.data));
      assert.deepEqual(unpackLoop(config, packLoop(first)).pictures.map((p) => [p.index, p.key]), first.pictures.map((p) => [p.index, p.key]));
      writeFileSync(join(dir, files[0]), Buffer.from('cut'));
      const rendered = await new LoopCache(4, dir).get(config);
      assert.equal(rendered.pictures.length, first.pictures.length);
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });
});

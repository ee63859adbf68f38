// The page's video sinks on real pictures in the app's own page: a JPEG file and an H.264
// Annex-B stream made by ffmpeg, decoded by the page's image decoder and WebCodecs and drawn on
// canvases whose pixels are read back; the cursor image through the page's canvas.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { after, before, test } from 'node:test';
import { repoRoot, startApp } from './harness.mjs';

const COLOURS = [
  ['red', [255, 0, 0]],
  ['lime', [0, 255, 0]],
  ['blue', [0, 0, 255]],
  ['yellow', [255, 255, 0]],
  ['cyan', [0, 255, 255]],
  ['magenta', [255, 0, 255]],
];
const PER_COLOUR = 5;

function ffmpeg(args) {
  execFileSync('ffmpeg', ['-v', 'error', '-y', ...args]);
}

/** Access units of an Annex-B stream written with access unit delimiters. */
function accessUnits(buf) {
  const starts = [];
  for (let i = 0; i + 3 < buf.length; i++) {
    if (buf[i] === 0 && buf[i + 1] === 0 && (buf[i + 2] === 1 || (buf[i + 2] === 0 && buf[i + 3] === 1))) {
      const nal = buf[i + 2] === 1 ? i + 3 : i + 4;
      starts.push({ at: i, type: buf[nal] & 0x1f });
      i = nal;
    }
  }
  const units = [];
  for (let k = 0; k < starts.length; k++) {
    if (starts[k].type !== 9) continue;
    const end = starts.slice(k + 1).find((s) => s.type === 9)?.at ?? buf.length;
    const nals = starts.filter((s) => s.at >= starts[k].at && s.at < end).map((s) => s.type);
    units.push({ b64: buf.subarray(starts[k].at, end).toString('base64'), key: nals.includes(5) });
  }
  return units;
}

function cursorRecord() {
  const b = Buffer.alloc(23 + 16);
  b[0] = 1;
  b[1] = 3;
  b.writeInt32LE(10, 2);
  b.writeInt32LE(20, 6);
  b.writeUInt16LE(2, 14);
  b.writeUInt16LE(2, 16);
  b.writeUInt32LE(16, 19);
  for (let p = 0; p < 4; p++) b.set([0x00, 0x00, 0xff, 0xff], 23 + p * 4);
  return b.toString('base64');
}

async function bundleProbe() {
  const req = createRequire(join(repoRoot, 'web/package.json'));
  const { rolldown } = await import(pathToFileURL(req.resolve('rolldown')).href);
  const bundle = await rolldown({ input: join(repoRoot, 'tests/e2e/media/probeEntry.ts'), platform: 'browser', logLevel: 'silent' });
  const { output } = await bundle.generate({ format: 'iife', name: 'TelvaneMediaProbe' });
  await bundle.close();
  return output[0].code;
}

const near = (got, want, tol = 40) => got.every((v, i) => Math.abs(v - want[i]) <= tol);

let app;
let dir;
let fixture;
let probeCode;

before(async () => {
  dir = mkdtempSync(join(tmpdir(), 'telvane-media-'));
  ffmpeg(['-f', 'lavfi', '-i', 'color=c=red:s=320x240', '-frames:v', '1', '-q:v', '2', join(dir, 'red.jpg')]);
  const inputs = COLOURS.flatMap(([c]) => ['-f', 'lavfi', '-i', `color=c=${c}:s=320x240:r=30`]);
  const concat =
    COLOURS.map((_, i) => `[${i}]trim=end_frame=${PER_COLOUR},setpts=PTS-STARTPTS[c${i}];`).join('') +
    COLOURS.map((_, i) => `[c${i}]`).join('') +
    `concat=n=${COLOURS.length}:v=1:a=0`;
  ffmpeg([
    ...inputs, '-filter_complex', concat,
    '-c:v', 'libx264', '-profile:v', 'baseline', '-pix_fmt', 'yuv420p', '-bf', '0', '-g', '300',
    '-x264-params', 'aud=1', '-bsf:v', 'h264_mp4toannexb', '-f', 'h264', join(dir, 'bars.h264'),
  ]);
  fixture = {
    jpeg: readFileSync(join(dir, 'red.jpg')).toString('base64'),
    h264: accessUnits(readFileSync(join(dir, 'bars.h264'))),
    cursor: cursorRecord(),
  };
  probeCode = await bundleProbe();
  app = await startApp();
});

after(async () => {
  await app?.stop();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

test('JPEG, H.264 and cursor pictures are drawn in the order they arrive', async () => {
  assert.equal(fixture.h264.length, COLOURS.length * PER_COLOUR);
  assert.equal(fixture.h264.filter((u) => u.key).length, 1);
  await app.page.evaluate(probeCode);
  const r = await app.page.evaluate((f) => globalThis.TelvaneMediaProbe.run(f), fixture);

  assert.equal(r.probe, true, 'this web view decodes H.264');
  assert.deepEqual(r.jpeg.size, [320, 240]);
  assert.ok(near(r.jpeg.centre, [255, 0, 0]), `JPEG centre ${r.jpeg.centre}`);
  assert.equal(r.jpeg.stats.srcWidth, 320);

  assert.equal(r.h264.codec, 'H264');
  assert.deepEqual(r.h264.size, [320, 240]);
  assert.equal(r.h264.paints.length, fixture.h264.length);
  // every painted picture shows the colour of its place in the stream
  r.h264.paints.forEach((px, i) => {
    const [name, want] = COLOURS[Math.floor(i / PER_COLOUR)];
    assert.ok(near(px, want), `picture ${i}: ${px} is not ${name}`);
  });
  assert.equal(r.h264.stats.srcWidth, 320);
  assert.ok(r.h264.stats.fps > 0);

  assert.deepEqual(r.cursor.size, [2, 2]);
  assert.deepEqual(r.cursor.pixel, [255, 0, 0, 255]);
  assert.equal(r.capture, 'data:image/png;base64,');
  assert.deepEqual(r.sent, [], 'no request for JPEG');
  assert.equal(r.jpegLock, false);
  console.log(`${fixture.h264.length} H.264 pictures decoded and drawn in ${r.h264.ms.toFixed(0)} ms`);
});

test('H.264 that cannot be shown locks the session to JPEG and asks for it once', async () => {
  await app.page.evaluate(probeCode);
  const r = await app.page.evaluate(() => globalThis.TelvaneMediaProbe.runBroken());
  assert.equal(r.hasVideo, false);
  assert.equal(r.jpegLock, true);
  assert.equal(r.sent.length, 1, JSON.stringify(r.sent));
  assert.deepEqual(r.sent[0], {
    kind: 'webrtc-tune',
    payload: {
      codec: 'Jpeg', suggested_codec: 'Jpeg', quality: 'auto', frameRate: 60, fps: 60, jpeg_quality: 78,
      maxWidth: 1920, maxHeight: 1080, soft_tune: false, stream_cap_only: true,
    },
  });
  console.log(`locked to JPEG by: ${r.reasons[0]}`);
});

// The page's video sinks on real pictures in the app's own page: a JPEG file and an H.264
// Annex-B stream made by ffmpeg, decoded by the page's image decoder and WebCodecs and drawn on
// canvases whose pixels are read back; the cursor image through the page's canvas.
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { startApp } from './harness.mjs';
import { accessUnits, bundleProbe, cursorRecord, ffmpeg } from './media/fixtures.mjs';

const COLOURS = [
  ['red', [255, 0, 0]],
  ['lime', [0, 255, 0]],
  ['blue', [0, 0, 255]],
  ['yellow', [255, 255, 0]],
  ['cyan', [0, 255, 255]],
  ['magenta', [255, 0, 255]],
];
const PER_COLOUR = 5;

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

// The page's H.264 sink against the bare platform decoder drawing on a canvas, in the app's own
// page: time for a whole stream (decode and draw) and time spent handing pictures in. Prints
// figures; never fails on them. Run inside a network namespace with only lo (scripts/bench.sh).
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startApp } from '../../tests/e2e/harness.mjs';
import { accessUnits, bundleProbe, ffmpeg } from '../../tests/e2e/media/fixtures.mjs';

const FRAMES = 300;
const dir = mkdtempSync(join(tmpdir(), 'telvane-media-bench-'));
let app;
try {
  const file = join(dir, 'clip.h264');
  ffmpeg([
    '-f', 'lavfi', '-i', `testsrc2=s=1280x720:r=30`, '-frames:v', String(FRAMES),
    '-c:v', 'libx264', '-profile:v', 'baseline', '-pix_fmt', 'yuv420p', '-bf', '0', '-g', String(FRAMES),
    '-preset', 'veryfast', '-x264-params', 'aud=1', '-bsf:v', 'h264_mp4toannexb', '-f', 'h264', file,
  ]);
  const aus = accessUnits(readFileSync(file));
  const code = await bundleProbe();
  app = await startApp();
  await app.page.evaluate(code);
  const runs = await app.page.evaluate((a) => globalThis.TelvaneMediaProbe.bench(a, 5), aus);
  const median = (xs) => [...xs].sort((x, y) => x - y)[Math.floor(xs.length / 2)];
  const n = runs[0].sink.n;
  const bare = median(runs.map((r) => r.bare.total));
  const sink = median(runs.map((r) => r.sink.total));
  const bareIn = median(runs.map((r) => r.bare.handIn));
  const sinkIn = median(runs.map((r) => r.sink.handIn));
  console.log(`H.264 1280x720, ${n} pictures handed in at once, decoded and drawn (median of ${runs.length} rounds):`);
  console.log(`  bare decoder + drawImage  ${bare.toFixed(1)} ms (${(bare / n).toFixed(3)} ms/picture), hand-in ${bareIn.toFixed(2)} ms`);
  console.log(`  VideoSession sink         ${sink.toFixed(1)} ms (${(sink / n).toFixed(3)} ms/picture), hand-in ${sinkIn.toFixed(2)} ms`);
  console.log(`  ratio sink / bare         ${(sink / bare).toFixed(3)} (hand-in ${(sinkIn / bareIn).toFixed(2)})`);
} finally {
  await app?.stop();
  rmSync(dir, { recursive: true, force: true });
}

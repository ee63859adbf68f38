// Pictures for the video-sink tests and benchmark, made by ffmpeg, and the page-side probe
// bundled for evaluation inside the app's page.
import { execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { repoRoot } from '../harness.mjs';

export function ffmpeg(args) {
  execFileSync('ffmpeg', ['-v', 'error', '-y', ...args]);
}

/** Access units of an Annex-B stream written with access unit delimiters. */
export function accessUnits(buf) {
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

export function cursorRecord() {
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

export async function bundleProbe() {
  const req = createRequire(join(repoRoot, 'web/package.json'));
  const { rolldown } = await import(pathToFileURL(req.resolve('rolldown')).href);
  const bundle = await rolldown({ input: join(repoRoot, 'tests/e2e/media/probeEntry.ts'), platform: 'browser', logLevel: 'silent' });
  const { output } = await bundle.generate({ format: 'iife', name: 'TelvaneMediaProbe' });
  await bundle.close();
  return output[0].code;
}

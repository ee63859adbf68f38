// Painted pictures counted from outside the page: the browser's screencast (DevTools
// Page.startScreencast) hands over each frame its compositor presents for the page, scaled down
// and JPEG-encoded by the browser, each acknowledged at once. The frames are only kept while a
// phase runs; after it they are decoded (ffmpeg, to grey) and the index band of the picture is
// read where the picture lies in the frame. The reader's cost (a copy and an encode in the browser
// process per presented frame) is the same for the app and the bare page.
import { spawn } from 'node:child_process';
import { writeFileSync } from 'node:fs';

/** Width the browser scales the screencast frames to (BENCH_SCREENCAST_WIDTH). */
const WIDTH = Number(process.env.BENCH_SCREENCAST_WIDTH ?? 640);
const CELLS = 14; // the index band's cells: a guard at each end and 12 bits (devkit/agent/src/video/pattern.ts)

/** Where the picture of `width` × `height` lies, in CSS pixels, in the element (fitted inside it, centred). */
export const PICTURE_RECT = ([selector, width, height]) => {
  const r = document.querySelector(selector).getBoundingClientRect();
  const s = Math.min(r.width / width, r.height / height);
  const w = width * s;
  const h = height * s;
  return { x: r.left + (r.width - w) / 2, y: r.top + (r.height - h) / 2, w, h };
};

/** Starts the screencast of `page`; `stop()` answers the frames (JPEG bytes, metadata, when received). */
export async function startScreencast(page) {
  const frames = [];
  const onFrame = (p) => {
    page.send('Page.screencastFrameAck', { sessionId: p.sessionId }).catch(() => {});
    frames.push({ jpeg: Buffer.from(p.data, 'base64'), meta: p.metadata, receivedAt: Date.now() });
  };
  page.on('Page.screencastFrame', onFrame);
  await page.send('Page.startScreencast', { format: 'jpeg', quality: 70, maxWidth: WIDTH, maxHeight: WIDTH, everyNthFrame: 1 });
  const t0 = Date.now();
  return {
    async stop() {
      await page.send('Page.stopScreencast');
      page.off('Page.screencastFrame', onFrame);
      return { frames, ms: Date.now() - t0 };
    },
  };
}

/** Width and height of a baseline or progressive JPEG, from its SOF marker. */
function jpegSize(b) {
  for (let i = 2; i + 9 < b.length; ) {
    if (b[i] !== 0xff) return null;
    const m = b[i + 1];
    const len = b.readUInt16BE(i + 2);
    if (m >= 0xc0 && m <= 0xcf && m !== 0xc4 && m !== 0xc8 && m !== 0xcc) return { h: b.readUInt16BE(i + 5), w: b.readUInt16BE(i + 7) };
    i += 2 + len;
  }
  return null;
}

/** Decodes JPEG frames of one size to grey pixels with ffmpeg. */
function toGrey(jpegs, w, h) {
  return new Promise((resolve, reject) => {
    const ff = spawn('ffmpeg', ['-v', 'error', '-f', 'mjpeg', '-i', 'pipe:0', '-f', 'rawvideo', '-pix_fmt', 'gray', 'pipe:1'], { stdio: ['pipe', 'pipe', 'pipe'] });
    const out = [];
    let err = '';
    ff.stdout.on('data', (d) => out.push(d));
    ff.stderr.on('data', (d) => (err += d));
    ff.on('error', reject);
    ff.on('close', (code) => {
      const all = Buffer.concat(out);
      if (code !== 0) return reject(new Error(`ffmpeg: ${err.slice(-500)}`));
      const n = w * h;
      resolve(Array.from({ length: Math.floor(all.length / n) }, (_, i) => all.subarray(i * n, (i + 1) * n)));
    });
    ff.stdin.end(Buffer.concat(jpegs));
  });
}

/** The index band read from a grey frame where the picture lies (`rect` in the frame's pixels); null without its guards. */
function readBand(grey, w, rect) {
  const cellW = rect.w / CELLS;
  const bandH = Math.max(8, rect.h / 10);
  const y = Math.round(rect.y + rect.h - bandH / 2);
  const lum = (c) => grey[y * w + Math.round(rect.x + (c + 0.5) * cellW)];
  if (lum(0) < 160 || lum(CELLS - 1) < 160) return null;
  let v = 0;
  for (let c = 1; c < CELLS - 1; c++) v = (v << 1) | (lum(c) > 128 ? 1 : 0);
  return v;
}

/**
 * The picture indices the compositor presented: each change of the index seen, with the frame's
 * time (ms since the epoch). `rect` is where the picture lies in the page, in CSS pixels.
 */
export async function presentedIndices({ frames }, rect) {
  const seen = [];
  let unread = 0;
  let last = -1;
  for (let i = 0; i < frames.length; ) {
    const size = jpegSize(frames[i].jpeg);
    let j = i + 1;
    while (j < frames.length && JSON.stringify(jpegSize(frames[j].jpeg)) === JSON.stringify(size)) j++;
    const run = frames.slice(i, j);
    const greys = size ? await toGrey(run.map((f) => f.jpeg), size.w, size.h) : [];
    for (const [k, f] of run.entries()) {
      const g = greys[k];
      const m = f.meta;
      const s = size ? size.w / m.deviceWidth : 0;
      const r = { x: rect.x * s, y: (rect.y + (m.offsetTop ?? 0)) * s, w: rect.w * s, h: rect.h * s };
      const index = g ? readBand(g, size.w, r) : null;
      if (process.env.BENCH_DEBUG && k === Math.floor(run.length / 2)) {
        const file = `/tmp/screencast-${Date.now()}.jpg`;
        writeFileSync(file, f.jpeg);
        console.log(`    [screencast] ${file}: ${size?.w}x${size?.h}, picture at ${JSON.stringify(r)}, index ${index}`);
      }
      if (index === null) unread++;
      else if (index !== last) {
        last = index;
        seen.push({ index, at: m.timestamp ? m.timestamp * 1000 : f.receivedAt });
      }
    }
    i = j;
  }
  return { seen, unread };
}

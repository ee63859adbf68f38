// Bundled by media-sinks.test.mjs and evaluated inside the app's page: the real sinks on real
// canvases, with the page's own image decoder and WebCodecs.
import { VideoSession } from '../../../web/media/videoSession';
import { videoStore } from '../../../web/media/videoStore';
import { probeH264Support } from '../../../web/media/h264Support';

const b64ToBytes = (s: string): Uint8Array => Uint8Array.from(atob(s), (c) => c.charCodeAt(0));
const withFlag = (key: boolean, body: Uint8Array): Uint8Array => {
  const out = new Uint8Array(body.length + 1);
  out[0] = key ? 1 : 0;
  out.set(body, 1);
  return out;
};
const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

function centre(c: HTMLCanvasElement): number[] {
  const ctx = c.getContext('2d')!;
  return Array.from(ctx.getImageData(Math.floor(c.width / 2), Math.floor(c.height / 2), 1, 1).data.slice(0, 3));
}

async function until(what: string, ok: () => boolean, ms = 10_000): Promise<void> {
  const end = performance.now() + ms;
  while (!ok()) {
    if (performance.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(10);
  }
}

export interface Fixture {
  jpeg: string;
  /** Access units in stream order, with whether each is a key picture. */
  h264: Array<{ b64: string; key: boolean }>;
  cursor: string;
}

export async function run(f: Fixture) {
  const main = document.createElement('canvas');
  const pip = document.createElement('canvas');
  document.body.append(main, pip);
  const sent: unknown[] = [];
  const paints: number[][] = [];
  let painted = 0;
  const video = new VideoSession({
    canvas: (t) => (t === 'main' ? main : pip),
    sendSignal: (kind, payload) => sent.push({ kind, payload }),
    log: () => {},
    onMainStats: () => {
      painted++;
      paints.push(centre(main));
    },
  });
  const probe = await probeH264Support();

  video.pushVideoFrame(withFlag(true, b64ToBytes(f.jpeg)), 'main');
  await until('the JPEG picture', () => videoStore.getState().hasVideo);
  const jpeg = { size: [main.width, main.height], centre: centre(main), stats: video.getFrameStats() };

  painted = 0;
  paints.length = 0;
  const t0 = performance.now();
  for (const au of f.h264) video.pushVideoFrame(withFlag(au.key, b64ToBytes(au.b64)), 'main');
  await until('every H.264 picture', () => painted >= f.h264.length);
  const h264 = {
    ms: performance.now() - t0,
    size: [main.width, main.height],
    paints,
    codec: videoStore.getState().codecLabel,
    stats: video.getFrameStats(),
  };

  video.onRemoteCursor(b64ToBytes(f.cursor));
  const url = videoStore.getState().cursor?.dataUrl ?? '';
  const img = new Image();
  img.src = url;
  await img.decode();
  const c = document.createElement('canvas');
  c.width = img.naturalWidth;
  c.height = img.naturalHeight;
  c.getContext('2d')!.drawImage(img, 0, 0);
  const cursor = { size: [img.naturalWidth, img.naturalHeight], pixel: Array.from(c.getContext('2d')!.getImageData(0, 0, 1, 1).data) };

  const capture = video.captureMainFrame()?.slice(0, 22) ?? null;
  const state = videoStore.getState();
  video.dispose();
  main.remove();
  pip.remove();
  return { probe, jpeg, h264, cursor, capture, sent, jpegLock: state.jpegLock };
}

/** H.264 that cannot be shown: the session must lock itself to JPEG and ask for it once. */
export async function runBroken() {
  const main = document.createElement('canvas');
  document.body.append(main);
  const sent: unknown[] = [];
  const reasons: string[] = [];
  const video = new VideoSession({
    canvas: (t) => (t === 'main' ? main : null),
    sendSignal: (kind, payload) => sent.push({ kind, payload }),
    onFallback: (r) => reasons.push(r),
    log: () => {},
  });
  video.setReady(true);
  const junk = new Uint8Array(4000);
  for (let i = 0; i < junk.length; i++) junk[i] = (i * 7919) & 0xff;
  junk.set([0, 0, 0, 1, 0x65], 0);
  const end = performance.now() + 8_000;
  let n = 0;
  while (!sent.length && performance.now() < end) {
    video.pushVideoFrame(withFlag(n++ === 0, junk), 'main');
    await sleep(50);
  }
  for (let i = 0; i < 10; i++) {
    video.pushVideoFrame(withFlag(true, junk), 'main');
    await sleep(50);
  }
  const state = videoStore.getState();
  video.dispose();
  main.remove();
  return { sent, reasons, jpegLock: state.jpegLock, hasVideo: state.hasVideo };
}

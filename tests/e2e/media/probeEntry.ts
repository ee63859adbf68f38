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

/**
 * Decode-and-draw time of a stream through the sink against the bare decoder drawing on a
 * canvas, in the same page: ms for the whole stream, and ms spent handing the pictures in.
 */
export async function bench(aus: Array<{ b64: string; key: boolean }>, rounds = 3) {
  const bytes = aus.map((a) => ({ data: b64ToBytes(a.b64), key: a.key }));
  const framed = bytes.map((a) => withFlag(a.key, a.data));
  const canvas = document.createElement('canvas');
  document.body.append(canvas);

  async function bare() {
    const ctx = canvas.getContext('2d', { alpha: false, desynchronized: true })!;
    let out = 0;
    const dec = new VideoDecoder({
      output: (f) => {
        if (canvas.width !== f.displayWidth) {
          canvas.width = f.displayWidth;
          canvas.height = f.displayHeight;
        }
        ctx.drawImage(f, 0, 0);
        f.close();
        out++;
      },
      error: () => {},
    });
    dec.configure({ codec: 'avc1.42E028', optimizeForLatency: true });
    let ts = 0;
    const submit = (a: { data: Uint8Array; key: boolean }) =>
      dec.decode(new EncodedVideoChunk({ type: a.key ? 'key' : 'delta', timestamp: (ts += 33_333), data: a.data }));
    for (let w = 1; w <= 2; w++) {
      submit(bytes[0]);
      await until('bare warm-up', () => out >= w, 10_000);
    }
    out = 0;
    const t0 = performance.now();
    for (const a of bytes.slice(1)) submit(a);
    const handIn = performance.now() - t0;
    await until('bare decoder', () => out >= bytes.length - 1, 60_000);
    const total = performance.now() - t0;
    dec.close();
    return { total, handIn };
  }

  async function sink() {
    let out = 0;
    const video = new VideoSession({ canvas: () => canvas, log: () => {}, onMainStats: () => void out++ });
    // The first configuration is not part of the stream's cost.
    video.pushVideoFrame(framed[0], 'main');
    await until('sink warm-up', () => out >= 1, 10_000);
    out = 0;
    video.pushVideoFrame(framed[0], 'main');
    await until('sink warm-up', () => out >= 1, 10_000);
    out = 0;
    const t0 = performance.now();
    for (const f of framed.slice(1)) video.pushVideoFrame(f, 'main');
    const handIn = performance.now() - t0;
    await until('sink', () => out >= framed.length - 1, 60_000);
    const total = performance.now() - t0;
    video.dispose();
    return { total, handIn, n: framed.length - 1 };
  }

  const runs: Array<{ bare: { total: number; handIn: number }; sink: { total: number; handIn: number; n: number } }> = [];
  for (let r = 0; r < rounds; r++) runs.push({ bare: await bare(), sink: await sink() });
  canvas.remove();
  return runs;
}

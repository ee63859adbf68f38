// The bare page's worker: each JPEG picture decoded as it comes (the platform's decoders run side
// by side), drawn in the order the pictures came, none over a newer one; H.264 through one
// VideoDecoder. Drawn as RGBA pixels (copyTo, putImageData), as the app's picture worker draws.
// Each drawn picture's index band is read from those pixels, and the next animation frame tells
// the page it was shown.
let canvas = null;
let ctx = null;
let rgba = null;
let image = null;
let handed = 0;
let lastDrawn = 0;
let drawing = Promise.resolve();
let decoder = null;
let keySeen = false;
const stamp = () => performance.timeOrigin + performance.now();

function readIndex(px, w, h) {
  const cells = 14;
  const cellW = Math.floor(w / cells);
  const bandH = Math.max(8, Math.floor(h / 10));
  const row = Math.floor((2 * h - bandH) / 2) * w * 4;
  const lum = (k) => {
    const o = row + Math.floor((k + 0.5) * cellW) * 4;
    return (px[o] + px[o + 1] + px[o + 2]) / 3;
  };
  if (lum(0) <= 160 || lum(cells - 1) <= 160) return null;
  let v = 0;
  for (let k = 1; k < cells - 1; k++) v = (v << 1) | (lum(k) > 128 ? 1 : 0);
  return v;
}

async function draw(frame, ptsMs, startedAt, decodedAt) {
  const w = frame.displayWidth;
  const h = frame.displayHeight;
  if (canvas.width !== w || canvas.height !== h) {
    canvas.width = w;
    canvas.height = h;
    ctx = canvas.getContext('2d', { alpha: false, desynchronized: true });
  }
  if (!image || image.width !== w || image.height !== h) {
    rgba = new Uint8ClampedArray(w * h * 4);
    image = new ImageData(rgba, w, h);
  }
  await frame.copyTo(rgba, { format: 'RGBA' });
  ctx.putImageData(image, 0, 0);
  const index = readIndex(rgba, w, h);
  const drawnAt = stamp();
  requestAnimationFrame(() => postMessage({ t: 'presented', ptsMs, at: stamp(), index, startedAt, decodedAt, drawnAt }));
}

async function jpeg(bytes, ptsMs) {
  const n = ++handed;
  const startedAt = stamp();
  let frame;
  let decodedAt;
  try {
    const d = new ImageDecoder({ data: bytes, type: 'image/jpeg' });
    frame = (await d.decode()).image;
    d.close();
    decodedAt = stamp();
  } catch (e) {
    postMessage({ t: 'error', text: `jpeg: ${e.message}` });
    return;
  }
  drawing = drawing.then(async () => {
    try {
      if (n > lastDrawn) {
        lastDrawn = n;
        await draw(frame, ptsMs, startedAt, decodedAt);
      }
    } finally {
      frame.close();
    }
  });
}

function h264(bytes, key, ptsMs) {
  if (!key && !keySeen) return;
  keySeen = true;
  if (!decoder) {
    decoder = new VideoDecoder({
      output: (frame) => {
        const decodedAt = stamp();
        drawing = drawing.then(() => draw(frame, frame.timestamp / 1000, undefined, decodedAt)).finally(() => frame.close());
      },
      error: (e) => {
        postMessage({ t: 'error', text: `h264: ${e.message}` });
        decoder = null;
        keySeen = false;
      },
    });
    decoder.configure({ codec: 'avc1.42E028', optimizeForLatency: true });
  }
  decoder.decode(new EncodedVideoChunk({ type: key ? 'key' : 'delta', timestamp: ptsMs * 1000, data: bytes }));
}

onmessage = (e) => {
  const m = e.data;
  if (m.t === 'attach') {
    canvas = m.canvas;
    ctx = canvas.getContext('2d', { alpha: false, desynchronized: true });
    return;
  }
  if (m.t !== 'picture' || !ctx) return;
  const isJpeg = m.bytes[0] === 0xff && m.bytes[1] === 0xd8;
  if (isJpeg) {
    if (decoder) {
      decoder.close();
      decoder = null;
      keySeen = false;
    }
    void jpeg(m.bytes, m.ptsMs);
  } else {
    h264(m.bytes, m.key, m.ptsMs);
  }
};

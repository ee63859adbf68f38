// The picture worker: decodes and draws the session screen's pictures on the canvases the page
// handed over (OffscreenCanvas), so the page's main thread stays free for input and the channels.
import { H264Sink } from '../h264Sink';
import { JpegPainter } from '../jpegPainter';
import type { FromWorker, ToWorker } from './protocol';

interface Surface {
  canvas: OffscreenCanvas;
  painter: JpegPainter;
  h264: H264Sink | null;
}

const scope = self as unknown as {
  postMessage(m: FromWorker): void;
  onmessage: ((e: MessageEvent<ToWorker>) => void) | null;
  requestAnimationFrame?: (cb: () => void) => number;
};
const surfaces = new Map<number, Surface>();
/** Surfaces whose H.264 frames are traced (a benchmark asked for it). */
const traced = new Set<number>();
const stamp = () => performance.timeOrigin + performance.now();

function presented(id: number, ptsMs: number | undefined, index: number | null): void {
  if (ptsMs === undefined) return;
  const tell = () => scope.postMessage({ t: 'presented', id, ptsMs, at: stamp(), index });
  if (typeof scope.requestAnimationFrame === 'function') scope.requestAnimationFrame(tell);
  else setTimeout(tell, 0);
}

function h264Of(id: number, s: Surface, trace: boolean): H264Sink {
  if (!s.h264) {
    s.h264 = new H264Sink({
      canvasRef: () => s.canvas,
      onError: (text) => scope.postMessage({ t: 'h264-error', id, text }),
      onFrame: (f, ptsMs, decodedAt, pixels) => {
        scope.postMessage({
          t: 'frame',
          id,
          frame: { displayWidth: f.displayWidth, displayHeight: f.displayHeight, ptsMs, decodedAt, drawnAt: stamp() },
        });
        if (traced.has(id)) presented(id, ptsMs, pixels?.indexBand() ?? null);
      },
    });
  }
  if (trace) traced.add(id);
  else traced.delete(id);
  return s.h264;
}

scope.onmessage = (e) => {
  const m = e.data;
  if (m.t === 'attach') {
    surfaces.set(m.id, { canvas: m.canvas, painter: new JpegPainter(m.canvas), h264: null });
    return;
  }
  const s = surfaces.get(m.id);
  if (!s) return;
  switch (m.t) {
    case 'jpeg': {
      const painter = s.painter;
      painter.readsIndex = m.trace;
      void painter.paint(m.bytes, m.sample).then((out) => {
        scope.postMessage({ t: 'jpeg', id: m.id, seq: m.seq, out });
        if (m.trace && out.kind === 'drawn') presented(m.id, m.ptsMs, out.index ?? null);
      });
      return;
    }
    case 'jpeg-close':
      s.painter.close();
      s.painter = new JpegPainter(s.canvas);
      return;
    case 'h264':
      h264Of(m.id, s, m.trace).decodeBytes(m.bytes, m.key, m.ptsMs);
      return;
    case 'h264-reset':
      s.h264?.reset();
      return;
    case 'idle':
      s.painter.close();
      s.painter = new JpegPainter(s.canvas);
      s.h264?.close();
      s.h264 = null;
      return;
    case 'forget':
      s.painter.close();
      s.h264?.close();
      surfaces.delete(m.id);
      return;
  }
};

scope.postMessage({ t: 'ready' });

// The known test picture, drawn in YUV 4:2:0: eight colour bars, a moving square, a band of
// grey noise (so that JPEG files have the size of a busy screen's), and a
// bottom band whose cells spell the picture's index in binary, so that a test can tell from
// painted pixels which picture it sees.

export const INDEX_BITS = 12;

// Bars: white, yellow, cyan, green, magenta, red, blue, black (BT.601, limited range).
const BARS: [number, number, number][] = [
  [235, 128, 128],
  [210, 16, 146],
  [170, 166, 16],
  [145, 54, 34],
  [106, 202, 222],
  [81, 90, 240],
  [41, 240, 110],
  [16, 128, 128],
];
export const BAR_RGB: [number, number, number][] = [
  [255, 255, 255],
  [255, 255, 0],
  [0, 255, 255],
  [0, 255, 0],
  [255, 0, 255],
  [255, 0, 0],
  [0, 0, 255],
  [0, 0, 0],
];

/** Geometry of the index band, shared by the drawing and the reading. */
export function bandGeometry(width: number, height: number) {
  const cells = INDEX_BITS + 2; // a white guard cell at each end
  const cellW = Math.floor(width / cells);
  const bandH = Math.max(8, Math.floor(height / 10));
  return { cells, cellW, bandTop: height - bandH, bandH };
}

function fillRect(plane: Buffer, stride: number, x0: number, y0: number, w: number, h: number, v: number): void {
  for (let y = y0; y < y0 + h; y++) plane.fill(v, y * stride + x0, y * stride + x0 + w);
}

export class PatternPainter {
  private base: Buffer;
  readonly frameBytes: number;

  constructor(readonly width: number, readonly height: number) {
    if (width % 2 || height % 2 || width < 16 || height < 16) throw new Error(`bad picture size ${width}x${height}`);
    this.frameBytes = (width * height * 3) / 2;
    this.base = Buffer.alloc(this.frameBytes);
    const [Y, U, V] = this.planes(this.base);
    const cw = width / 2;
    for (let b = 0; b < 8; b++) {
      const x0 = Math.floor((b * width) / 8) & ~1;
      const x1 = Math.floor(((b + 1) * width) / 8) & ~1;
      fillRect(Y, width, x0, 0, x1 - x0, height, BARS[b][0]);
      fillRect(U, cw, x0 / 2, 0, (x1 - x0) / 2, height / 2, BARS[b][1]);
      fillRect(V, cw, x0 / 2, 0, (x1 - x0) / 2, height / 2, BARS[b][2]);
    }
    const { bandTop } = bandGeometry(width, height);
    // Noise band, luma only: makes JPEG files as large as busy screens give.
    const n0 = Math.floor(height * 0.6) & ~1;
    const n1 = Math.min(bandTop & ~1, Math.floor(height * 0.72) & ~1);
    let seed = 2654435761;
    for (let p = n0 * width; p < n1 * width; p++) {
      seed = (Math.imul(seed, 1103515245) + 12345) | 0;
      Y[p] = 16 + ((seed >>> 16) % 220);
    }
  }

  private planes(f: Buffer): [Buffer, Buffer, Buffer] {
    const ySize = this.width * this.height;
    const cSize = ySize / 4;
    return [f.subarray(0, ySize), f.subarray(ySize, ySize + cSize), f.subarray(ySize + cSize)];
  }

  /** Picture `index` of a loop of `count` pictures. */
  paint(index: number, count: number): Buffer {
    const f = Buffer.from(this.base);
    const [Y, U, V] = this.planes(f);
    const { width: w, height: h } = this;
    const { bandTop } = bandGeometry(w, h);
    // Moving grey square across the bars.
    const s = Math.max(4, Math.floor(h / 8)) & ~1;
    const x = Math.floor(((index % count) / count) * (w - s)) & ~1;
    const y = Math.floor(bandTop / 2 - s / 2) & ~1;
    fillRect(Y, w, x, y, s, s, 128);
    fillRect(U, w / 2, x / 2, y / 2, s / 2, s / 2, 128);
    fillRect(V, w / 2, x / 2, y / 2, s / 2, s / 2, 128);
    drawIndexBand(f, w, h, index);
    return f;
  }
}

/**
 * Writes the index band into a YUV 4:2:0 picture of `width` × `height`: a black band at the
 * bottom with a white guard cell at each end and the index's bits between, most significant first.
 */
export function drawIndexBand(frame: Buffer, width: number, height: number, index: number): void {
  const ySize = width * height;
  const Y = frame.subarray(0, ySize);
  const U = frame.subarray(ySize, ySize + ySize / 4);
  const V = frame.subarray(ySize + ySize / 4);
  const cw = width / 2;
  const { cells, cellW, bandTop } = bandGeometry(width, height);
  const band = bandTop & ~1;
  fillRect(Y, width, 0, band, width, height - band, 16);
  fillRect(U, cw, 0, band / 2, cw, (height - band) / 2, 128);
  fillRect(V, cw, 0, band / 2, cw, (height - band) / 2, 128);
  const top = band + 2;
  for (let c = 0; c < cells; c++) {
    const bit = c === 0 || c === cells - 1 ? 1 : (index >> (INDEX_BITS - c)) & 1;
    if (bit) fillRect(Y, width, c * cellW + 1, top, Math.max(1, cellW - 2), height - top - 2, 235);
  }
}

/**
 * Reads the index band of a painted picture given as RGBA pixels; null when the guards
 * are not found (not this pattern, or scaled beyond recognition).
 */
export function readPictureIndex(rgba: Uint8Array | Uint8ClampedArray, width: number, height: number): number | null {
  const { cells, cellW, bandTop } = bandGeometry(width, height);
  const yMid = Math.floor((bandTop + height) / 2);
  const lum = (c: number) => {
    const o = (yMid * width + Math.floor((c + 0.5) * cellW)) * 4;
    return (rgba[o] + rgba[o + 1] + rgba[o + 2]) / 3;
  };
  if (lum(0) < 160 || lum(cells - 1) < 160) return null;
  let v = 0;
  for (let c = 1; c < cells - 1; c++) v = (v << 1) | (lum(c) > 128 ? 1 : 0);
  return v;
}

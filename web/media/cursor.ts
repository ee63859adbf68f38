// The remote cursor: `CURS` records (little-endian), the cursor image as a PNG data URL, and
// where its image sits over the picture.

export const CURSOR_VERSION = 1;
export const CURSOR_HEAD_BYTES = 19;
/** The largest cursor taken (each side, px); a larger record is refused before any pixel work. */
export const MAX_CURSOR_SIDE = 256;
const FLAG_VISIBLE = 1;
const FLAG_BITMAP = 2;

export interface CursorState {
  visible: boolean;
  x: number;
  y: number;
  hotX: number;
  hotY: number;
  width: number;
  height: number;
  shapeKind: number;
  dataUrl: string | null;
  hasBitmap: boolean;
}

export type CanvasFactory = (w: number, h: number) => HTMLCanvasElement;

const domCanvas: CanvasFactory = (w, h) => {
  const c = document.createElement('canvas');
  c.width = w;
  c.height = h;
  return c;
};

/** Blue-green-red-alpha pixels to a PNG data URL; null when they cannot be converted. */
export function cursorBitmapToPng(
  bitmap: Uint8Array,
  width: number,
  height: number,
  makeCanvas: CanvasFactory = domCanvas,
): string | null {
  if (width === 0 || height === 0 || width > MAX_CURSOR_SIDE || height > MAX_CURSOR_SIDE) return null;
  if (bitmap.length < width * height * 4) return null;
  try {
    const canvas = makeCanvas(width, height);
    const ctx = canvas.getContext('2d');
    if (!ctx) return null;
    const img = ctx.createImageData(width, height);
    const d = img.data;
    for (let i = 0; i < width * height * 4; i += 4) {
      d[i] = bitmap[i + 2];
      d[i + 1] = bitmap[i + 1];
      d[i + 2] = bitmap[i];
      d[i + 3] = bitmap[i + 3];
    }
    ctx.putImageData(img, 0, 0);
    const url = canvas.toDataURL('image/png');
    return url.startsWith('data:image/png') ? url : null;
  } catch {
    return null;
  }
}

/** The new cursor state, or null when the record is ignored (the previous state stays). */
export function parseCursorRecord(
  bytes: Uint8Array,
  previous: CursorState | null,
  makeCanvas?: CanvasFactory,
): CursorState | null {
  if (bytes.length < CURSOR_HEAD_BYTES || bytes[0] !== CURSOR_VERSION) return null;
  const v = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const flags = bytes[1];
  const w = v.getUint16(14, true);
  const h = v.getUint16(16, true);
  const position = { visible: (flags & FLAG_VISIBLE) !== 0, x: v.getInt32(2, true), y: v.getInt32(6, true) };
  const width = w || previous?.width || 0;
  const height = h || previous?.height || 0;
  // A shape out of reach is refused, not the move: the cursor keeps the shape it had.
  if (width > MAX_CURSOR_SIDE || height > MAX_CURSOR_SIDE) {
    const kept = previous ?? { hotX: 0, hotY: 0, width: 0, height: 0, shapeKind: 0, dataUrl: null, hasBitmap: false };
    return { ...kept, ...position };
  }
  let dataUrl = previous?.dataUrl ?? null;
  const hasBitmap = (flags & FLAG_BITMAP) !== 0;
  if (hasBitmap) {
    if (bytes.length < CURSOR_HEAD_BYTES + 4) return null;
    const n = v.getUint32(CURSOR_HEAD_BYTES, true);
    const start = CURSOR_HEAD_BYTES + 4;
    if (bytes.length - start < n) return null;
    dataUrl = cursorBitmapToPng(bytes.subarray(start, start + n), width, height, makeCanvas) ?? dataUrl;
  }
  return {
    ...position,
    hotX: v.getUint16(10, true),
    hotY: v.getUint16(12, true),
    width,
    height,
    shapeKind: bytes[18],
    dataUrl,
    hasBitmap,
  };
}

export interface CursorLayout {
  /** Anchor in per cent of the picture box. */
  left: number;
  top: number;
  width: number;
  height: number;
  /** Shift that puts the hot spot on the anchor (CSS px). */
  shiftX: number;
  shiftY: number;
}

const clamp = (v: number, lo: number, hi: number): number => Math.min(hi, Math.max(lo, v));

/** Placement over a box of boxW × boxH showing a picture of picW × picH (0 = unknown). */
export function cursorLayout(c: CursorState, picW: number, picH: number, boxW?: number, boxH?: number): CursorLayout {
  const W = picW > 0 ? picW : 1;
  const H = picH > 0 ? picH : 1;
  const bw = boxW && boxW > 0 ? boxW : W;
  const bh = boxH && boxH > 0 ? boxH : H;
  const scale = Math.min(bw / W, bh / H, 2);
  return {
    left: ((clamp(c.x, 0, W - 1) + 0.5) / W) * 100,
    top: ((clamp(c.y, 0, H - 1) + 0.5) / H) * 100,
    width: Math.max(8, (c.width || 16) * scale),
    height: Math.max(8, (c.height || 16) * scale),
    shiftX: -c.hotX * scale,
    shiftY: -c.hotY * scale,
  };
}

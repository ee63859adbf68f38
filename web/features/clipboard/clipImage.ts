// The clipboard image module: reading the phone's clipboard image, PNG conversion and image sends.
import { encryptClipImage } from '../../shared/platform/commands';
import { errorText } from '../../shared/lib/errorText';
import { base64ToBytes, bytesToBase64 } from '../../shared/base64';
import { controlledBridge, fileSize, openDialog, readClipboardImage, readFileBase64 } from '../../shared/platform/plugins';

/** Largest image (after conversion to PNG) a CLIP frame carries; beyond it, file transfer. */
export const CLIP_IMAGE_LIMIT = 8 * 1024 * 1024;
export const PNG_WARN = '无法转 PNG，尝试原样发送…';
const TOO_LARGE = '图片超过 8MB，请用文件传输';

export type ClipImageResult = { ok: true; kb: number } | { ok: false; reason: string };
export type SendBytes = (bytes: Uint8Array) => boolean;

/** Canvas work, replaceable where no canvas exists (tests). */
export interface ImageCodec {
  /** RGBA pixels of width × height encoded as PNG. */
  rgbaToPng(rgba: Uint8Array, width: number, height: number): Promise<Uint8Array>;
  /** An encoded image of the given media type redrawn at its natural size as PNG. */
  toPng(bytes: Uint8Array, mime: string): Promise<Uint8Array>;
}

async function canvasToPng(canvas: HTMLCanvasElement): Promise<Uint8Array> {
  const blob = await new Promise<Blob | null>((res) => canvas.toBlob(res, 'image/png'));
  if (!blob) throw new Error('canvas encode failed');
  return new Uint8Array(await blob.arrayBuffer());
}

export const canvasCodec: ImageCodec = {
  async rgbaToPng(rgba, width, height) {
    const canvas = document.createElement('canvas');
    canvas.width = width;
    canvas.height = height;
    const ctx = canvas.getContext('2d');
    if (!ctx) throw new Error('no canvas');
    const px = new Uint8ClampedArray(width * height * 4);
    px.set(rgba.subarray(0, px.length));
    const data = new ImageData(px, width, height);
    ctx.putImageData(data, 0, 0);
    return canvasToPng(canvas);
  },
  async toPng(bytes, mime) {
    const url = URL.createObjectURL(new Blob([bytes as BlobPart], { type: mime }));
    try {
      const img = new Image();
      await new Promise<void>((res, rej) => {
        img.onload = () => res();
        img.onerror = () => rej(new Error('image decode failed'));
        img.src = url;
      });
      const canvas = document.createElement('canvas');
      canvas.width = img.naturalWidth;
      canvas.height = img.naturalHeight;
      const ctx = canvas.getContext('2d');
      if (!ctx || !canvas.width || !canvas.height) throw new Error('no canvas');
      ctx.drawImage(img, 0, 0);
      return await canvasToPng(canvas);
    } finally {
      URL.revokeObjectURL(url);
    }
  },
};

let codec: ImageCodec = canvasCodec;
/** Swaps the canvas work (tests); answers the previous one. */
export function setImageCodec(c: ImageCodec): ImageCodec {
  const prev = codec;
  codec = c;
  return prev;
}

function pixelsOf(v: unknown): Uint8Array | null {
  if (typeof v === 'string') return base64ToBytes(v);
  if (Array.isArray(v)) return Uint8Array.from(v as number[]);
  if (v instanceof Uint8Array) return v;
  return null;
}

/** PNG bytes of the phone's clipboard image, or null: the platform bridge first, then the clipboard plugin. */
export async function readLocalClipboardImageBytes(): Promise<Uint8Array | null> {
  try {
    const read = controlledBridge()?.readClipboardImagePngBase64;
    if (typeof read === 'function') {
      const b64 = await read();
      if (typeof b64 === 'string' && b64.length > 32) return base64ToBytes(b64);
    }
  } catch {
    // bridge failed: try the plugin
  }
  try {
    const img = (await readClipboardImage()) as
      | { rgba?: unknown; width?: unknown; height?: unknown }
      | null;
    const width = Number(img?.width);
    const height = Number(img?.height);
    const rgba = pixelsOf(img?.rgba);
    if (!rgba || !(width > 0) || !(height > 0) || rgba.length < width * height * 4) return null;
    return await codec.rgbaToPng(rgba, width, height);
  } catch {
    return null;
  }
}

function mimeFor(name: string): string {
  const n = name.toLowerCase();
  if (n.endsWith('.jpg') || n.endsWith('.jpeg')) return 'image/jpeg';
  if (n.endsWith('.webp')) return 'image/webp';
  return 'image/gif';
}

export async function ensurePngBytes(
  sourceName: string,
  bytes: Uint8Array,
): Promise<{ bytes: Uint8Array; converted: boolean; warn?: string }> {
  if (sourceName.toLowerCase().endsWith('.png')) return { bytes, converted: false };
  try {
    return { bytes: await codec.toPng(bytes, mimeFor(sourceName)), converted: true };
  } catch {
    return { bytes, converted: false, warn: PNG_WARN };
  }
}

export async function encryptAndSendClipImageBytes(o: {
  sessionId: string;
  send: SendBytes;
  bytes: Uint8Array | null | undefined;
  sourceName?: string;
}): Promise<ClipImageResult> {
  try {
    if (!o.bytes || o.bytes.length === 0) return { ok: false, reason: '图片为空' };
    const png = await ensurePngBytes(o.sourceName || 'clip.png', o.bytes);
    if (png.bytes.length > CLIP_IMAGE_LIMIT) return { ok: false, reason: TOO_LARGE };
    const frame = await encryptClipImage(o.sessionId, bytesToBase64(png.bytes));
    if (!o.send(frame)) return { ok: false, reason: '通道未就绪' };
    return { ok: true, kb: Math.round(png.bytes.length / 1024) };
  } catch (e) {
    return { ok: false, reason: errorText(e) };
  }
}

export const IMAGE_EXTENSIONS = ['png', 'jpg', 'jpeg', 'webp', 'gif'];

export async function pickAndEncryptClipImage(o: { sessionId: string; send: SendBytes }): Promise<ClipImageResult> {
  try {
    const [path] = await openDialog({
      multiple: false,
      directory: false,
      filters: [{ name: '图片', extensions: IMAGE_EXTENSIONS }],
    });
    if (!path) return { ok: false, reason: 'cancelled' };
    // A picture is sent whole: one larger than the limit is never read (PNG only grows it).
    if ((await fileSize(path)) > CLIP_IMAGE_LIMIT) return { ok: false, reason: TOO_LARGE };
    const b64 = await readFileBase64(path);
    const bytes = b64 ? base64ToBytes(b64) : new Uint8Array();
    if (bytes.length === 0) return { ok: false, reason: '读取图片失败' };
    return await encryptAndSendClipImageBytes({ sessionId: o.sessionId, send: o.send, bytes, sourceName: path });
  } catch (e) {
    return { ok: false, reason: errorText(e) };
  }
}

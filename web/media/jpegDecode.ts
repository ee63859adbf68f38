// JPEG pictures to something a canvas can draw: the platform's ImageDecoder where there is one,
// else an image bitmap, else (in a page, not in a worker) an image element through an object URL,
// each next one when the one before fails or gives a 1-pixel image.

export interface DecodedImage {
  image: CanvasImageSource;
  width: number;
  height: number;
  close?: () => void;
}

export type DecodeBitmap = (bytes: Uint8Array) => Promise<DecodedImage>;

/** A fresh buffer holding exactly these bytes (the view may be a window on a larger one). */
export function copyToAb(bytes: Uint8Array): ArrayBuffer {
  const ab = new ArrayBuffer(bytes.byteLength);
  new Uint8Array(ab).set(bytes);
  return ab;
}

const bigEnough = (w: number, h: number) => w > 1 && h > 1;

interface ImageDecoderLike {
  decode(): Promise<{ image: VideoFrame }>;
  close(): void;
}
type ImageDecoderCtor = new (init: { data: BufferSource; type: string }) => ImageDecoderLike;

async function viaImageDecoder(bytes: Uint8Array): Promise<DecodedImage | null> {
  const Ctor = (globalThis as { ImageDecoder?: ImageDecoderCtor }).ImageDecoder;
  if (typeof Ctor !== 'function') return null;
  let decoder: ImageDecoderLike | null = null;
  try {
    decoder = new Ctor({ data: bytes as Uint8Array<ArrayBuffer>, type: 'image/jpeg' });
    const { image } = await decoder.decode();
    if (bigEnough(image.displayWidth, image.displayHeight)) {
      return { image, width: image.displayWidth, height: image.displayHeight, close: () => image.close() };
    }
    image.close();
  } catch {
    // refused: the next way gets its turn
  } finally {
    decoder?.close();
  }
  return null;
}

async function viaBitmap(blob: Blob): Promise<DecodedImage | null> {
  if (typeof createImageBitmap !== 'function') return null;
  try {
    const bmp = await createImageBitmap(blob);
    if (bigEnough(bmp.width, bmp.height)) {
      return { image: bmp, width: bmp.width, height: bmp.height, close: () => bmp.close() };
    }
    bmp.close();
  } catch {
    // refused: the image element gets its turn
  }
  return null;
}

function viaImageElement(blob: Blob): Promise<DecodedImage> {
  if (typeof Image !== 'function' || typeof URL.createObjectURL !== 'function') {
    return Promise.reject(new Error('Image decode failed'));
  }
  const url = URL.createObjectURL(blob);
  return new Promise<DecodedImage>((resolve, reject) => {
    const img = new Image();
    img.onload = () => {
      if (img.naturalWidth < 2 || img.naturalHeight < 2) reject(new Error('decoded image too small'));
      else resolve({ image: img, width: img.naturalWidth, height: img.naturalHeight });
    };
    img.onerror = () => reject(new Error('Image decode failed'));
    img.src = url;
  }).finally(() => URL.revokeObjectURL(url));
}

export const decodeBitmap: DecodeBitmap = async (bytes) => {
  const decoded = await viaImageDecoder(bytes);
  if (decoded) return decoded;
  const blob = new Blob([bytes as Uint8Array<ArrayBuffer>], { type: 'image/jpeg' });
  return (await viaBitmap(blob)) ?? viaImageElement(blob);
};

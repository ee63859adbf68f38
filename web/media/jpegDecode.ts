// JPEG pictures to something a canvas can draw: an image bitmap first, an image element
// through an object URL when that fails or gives a 1-pixel image.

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

async function viaBitmap(blob: Blob): Promise<DecodedImage | null> {
  if (typeof createImageBitmap !== 'function') return null;
  try {
    const bmp = await createImageBitmap(blob);
    if (bmp.width > 1 && bmp.height > 1) {
      return { image: bmp, width: bmp.width, height: bmp.height, close: () => bmp.close() };
    }
    bmp.close();
  } catch {
    // refused: the image element gets its turn
  }
  return null;
}

function viaImageElement(blob: Blob): Promise<DecodedImage> {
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
  const blob = new Blob([copyToAb(bytes)], { type: 'image/jpeg' });
  return (await viaBitmap(blob)) ?? viaImageElement(blob);
};

// Standard base64 (with padding) for byte fields at the command boundary.

const SLICE = 4096;

/** Base64 of `bytes`, built in slices so large images never hit argument limits. */
export function bytesToBase64(bytes: Uint8Array): string {
  let bin = '';
  for (let i = 0; i < bytes.length; i += SLICE) {
    bin += String.fromCharCode.apply(null, Array.from(bytes.subarray(i, i + SLICE)));
  }
  return btoa(bin);
}

/** Decodes standard base64; throws on text that is not base64. */
export function base64ToBytes(b64: string): Uint8Array {
  const bin = atob(b64);
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
}

/** The decoded bytes, or null for text that is not valid base64. */
export function tryBase64ToBytes(b64: string): Uint8Array | null {
  if (typeof b64 !== 'string' || b64.length % 4 !== 0 || !/^[A-Za-z0-9+/]*={0,2}$/.test(b64)) return null;
  try {
    return base64ToBytes(b64);
  } catch {
    return null;
  }
}

// Byte fields cross the native boundary as standard base64 with padding. The binary text is
// built in slices (argument limits) and encoded as a whole: a slice is no multiple of 3 bytes.

type WithBase64 = Uint8ArrayConstructor & { fromBase64?: (s: string) => Uint8Array<ArrayBuffer> };
type BytesWithBase64 = Uint8Array & { toBase64?: () => string };

const SLICE = 0x8000;

export function bytesToBase64(bytes: Uint8Array): string {
  const b = bytes as BytesWithBase64;
  if (typeof b.toBase64 === 'function') return b.toBase64();
  let s = '';
  for (let i = 0; i < bytes.length; i += SLICE) {
    s += String.fromCharCode.apply(null, bytes.subarray(i, i + SLICE) as unknown as number[]);
  }
  return btoa(s);
}

/** Decodes standard base64; throws on text that is not base64. */
export function base64ToBytes(text: string): Uint8Array<ArrayBuffer> {
  const U = Uint8Array as WithBase64;
  if (typeof U.fromBase64 === 'function') return U.fromBase64(text);
  const s = atob(text);
  const out = new Uint8Array(s.length);
  for (let i = 0; i < s.length; i++) out[i] = s.charCodeAt(i);
  return out;
}

/** The decoded bytes, or null for text that is not padded standard base64. */
export function tryBase64ToBytes(text: string): Uint8Array<ArrayBuffer> | null {
  if (typeof text !== 'string' || text.length % 4 !== 0 || !/^[A-Za-z0-9+/]*={0,2}$/.test(text)) return null;
  try {
    return base64ToBytes(text);
  } catch {
    return null;
  }
}

export const utf8 = (text: string): Uint8Array => new TextEncoder().encode(text);

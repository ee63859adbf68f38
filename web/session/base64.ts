// Byte fields cross the native boundary as standard base64 with padding.

type WithBase64 = Uint8ArrayConstructor & { fromBase64?: (s: string) => Uint8Array };
type BytesWithBase64 = Uint8Array & { toBase64?: () => string };

export function bytesToBase64(bytes: Uint8Array): string {
  const b = bytes as BytesWithBase64;
  if (typeof b.toBase64 === 'function') return b.toBase64();
  let s = '';
  const step = 0x8000;
  for (let i = 0; i < bytes.length; i += step) {
    s += String.fromCharCode.apply(null, bytes.subarray(i, i + step) as unknown as number[]);
  }
  return btoa(s);
}

export function base64ToBytes(text: string): Uint8Array {
  const U = Uint8Array as WithBase64;
  if (typeof U.fromBase64 === 'function') return U.fromBase64(text);
  const s = atob(text);
  const out = new Uint8Array(s.length);
  for (let i = 0; i < s.length; i++) out[i] = s.charCodeAt(i);
  return out;
}

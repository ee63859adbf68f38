// The shared last-clipboard hash: a 31-multiplier string hash in signed 32-bit arithmetic.

export function clipHash(text: string): string {
  let h = 0;
  for (let i = 0; i < text.length; i++) h = (Math.imul(h, 31) + text.charCodeAt(i)) | 0;
  return String(h);
}

/** Hash of a local clipboard image: length and first and last byte. */
export function localImageHash(bytes: Uint8Array): string {
  const first = bytes.length ? bytes[0] : 0;
  const last = bytes.length ? bytes[bytes.length - 1] : 0;
  return clipHash(`img:${bytes.length}:${first}:${last}`);
}

/** Hash of an image written into the phone's clipboard from the peer. */
export function incomingImageHash(size: number, b64: string): string {
  return clipHash(`img:${size}:${b64.slice(0, 24)}`);
}

/** The session's one last clipboard hash (none at start). */
export interface ClipHashRef {
  current: string | null;
}

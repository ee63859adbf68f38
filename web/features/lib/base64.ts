// Standard padded base64 for byte payloads that cross the bridge.

const RUN = 4096;

/** The binary text is built in runs; it is encoded as a whole (a run is no multiple of 3 bytes). */
export function bytesToBase64(bytes: Uint8Array): string {
  let bin = '';
  for (let i = 0; i < bytes.length; i += RUN) {
    bin += String.fromCharCode(...bytes.subarray(i, i + RUN));
  }
  return btoa(bin);
}

export function base64ToBytes(text: string): Uint8Array {
  const bin = atob(text);
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
}

export const utf8 = (text: string): Uint8Array => new TextEncoder().encode(text);

// Standard base64 with padding for bytes crossing the command bridge.

const RUN = 4096;

export function bytesToBase64(bytes: Uint8Array): string {
  let out = '';
  for (let i = 0; i < bytes.length; i += RUN) {
    out += String.fromCharCode(...bytes.subarray(i, Math.min(i + RUN, bytes.length)));
  }
  return btoa(out);
}

export function base64ToBytes(text: string): Uint8Array {
  const bin = atob(text);
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
}

export const base64ToUtf8 = (text: string): string => new TextDecoder().decode(base64ToBytes(text));

// Tagged frames: nonce(seq, tag) | header(value, tag) | ChaCha20-Poly1305 body | 16-byte MAC.
import crypto from 'node:crypto';

export const FRAME_OVERHEAD = 40;
export const HEAD_LEN = 24;
const MAC_LEN = 16;
const U64_MAX = (1n << 64n) - 1n;

export type Tag = string; // four ASCII bytes, e.g. "VIDE"

export interface OpenedFrame {
  seq: bigint;
  header: bigint;
  /** Tag bytes of the header half (what the receiver dispatches on). */
  tag: Buffer;
  /** Tag bytes of the nonce half; not compared with `tag`. */
  nonceTag: Buffer;
  plaintext: Buffer;
}

export function tagBytes(tag: Tag | Uint8Array): Buffer {
  const b = typeof tag === 'string' ? Buffer.from(tag, 'latin1') : Buffer.from(tag);
  if (b.length !== 4) throw new Error(`tag must be 4 bytes, got ${b.length}`);
  return b;
}

function u64(v: bigint, what: string): bigint {
  if (v < 0n || v > U64_MAX) throw new Error(`${what} out of range`);
  return v;
}

export function frameNonce(seq: bigint, tag: Tag | Uint8Array): Buffer {
  const n = Buffer.alloc(12);
  n.writeBigUInt64BE(u64(seq, 'sequence value'), 0);
  tagBytes(tag).copy(n, 8);
  return n;
}

export function aeadSeal(key: Uint8Array, nonce: Uint8Array, aad: Uint8Array, plaintext: Uint8Array): Buffer {
  const c = crypto.createCipheriv('chacha20-poly1305', key, nonce, { authTagLength: MAC_LEN });
  c.setAAD(aad, { plaintextLength: plaintext.length });
  return Buffer.concat([c.update(plaintext), c.final(), c.getAuthTag()]);
}

/** Opens ciphertext|mac; null when it does not authenticate. */
export function aeadOpen(key: Uint8Array, nonce: Uint8Array, aad: Uint8Array, sealed: Uint8Array): Buffer | null {
  if (sealed.length < MAC_LEN) return null;
  const body = sealed.subarray(0, sealed.length - MAC_LEN);
  try {
    const d = crypto.createDecipheriv('chacha20-poly1305', key, nonce, { authTagLength: MAC_LEN });
    d.setAAD(aad, { plaintextLength: body.length });
    d.setAuthTag(sealed.subarray(sealed.length - MAC_LEN));
    return Buffer.concat([d.update(body), d.final()]);
  } catch {
    return null;
  }
}

export function sealFrame(key: Uint8Array, seq: bigint, tag: Tag, header: bigint, plaintext: Uint8Array): Buffer {
  if (key.length !== 32) throw new Error('session key must be 32 bytes');
  const nonce = frameNonce(seq, tag);
  const aad = Buffer.alloc(12);
  aad.writeBigUInt64BE(u64(header, 'header value'), 0);
  tagBytes(tag).copy(aad, 8);
  const out = Buffer.allocUnsafe(plaintext.length + FRAME_OVERHEAD);
  nonce.copy(out, 0);
  aad.copy(out, 12);
  aeadSeal(key, nonce, aad, plaintext).copy(out, HEAD_LEN);
  return out;
}

export class FrameError extends Error {}

/** Throws FrameError("wire too short") or FrameError("decrypt failed"). */
export function openFrame(key: Uint8Array, frame: Uint8Array): OpenedFrame {
  if (frame.length < HEAD_LEN) throw new FrameError('wire too short');
  const buf = Buffer.from(frame.buffer, frame.byteOffset, frame.byteLength);
  const nonce = buf.subarray(0, 12);
  const aad = buf.subarray(12, HEAD_LEN);
  const plaintext = aeadOpen(key, nonce, aad, buf.subarray(HEAD_LEN));
  if (!plaintext) throw new FrameError('decrypt failed');
  return {
    seq: nonce.readBigUInt64BE(0),
    nonceTag: Buffer.from(nonce.subarray(8, 12)),
    header: aad.readBigUInt64BE(0),
    tag: Buffer.from(aad.subarray(8, 12)),
    plaintext,
  };
}

/** The tag as text when it is printable ASCII, else as 8 hex digits. */
export function tagText(tag: Uint8Array): string {
  for (const b of tag) if (b < 0x20 || b > 0x7e) return Buffer.from(tag).toString('hex');
  return Buffer.from(tag).toString('latin1');
}

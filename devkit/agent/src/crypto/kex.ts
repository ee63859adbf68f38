// X25519 key agreement and the HKDF-SHA256 session key bound to the room id.
import crypto from 'node:crypto';

const SPKI_PREFIX = Buffer.from('302a300506032b656e032100', 'hex');
const PKCS8_PREFIX = Buffer.from('302e020100300506032b656e04220420', 'hex');
export const INFO_PREFIX = 'telvane/v1/session/';

export class KexError extends Error {}

export interface KeyPair {
  privateKey: crypto.KeyObject;
  publicKey: Buffer; // 32 raw bytes
}

export function generateKeyPair(): KeyPair {
  const { publicKey, privateKey } = crypto.generateKeyPairSync('x25519');
  return { privateKey, publicKey: rawPublic(publicKey) };
}

/** A key pair from a fixed 32-byte private scalar (test vectors). */
export function keyPairFromPrivate(raw: Uint8Array): KeyPair {
  if (raw.length !== 32) throw new KexError('private key must be 32 bytes');
  const privateKey = crypto.createPrivateKey({ key: Buffer.concat([PKCS8_PREFIX, raw]), format: 'der', type: 'pkcs8' });
  return { privateKey, publicKey: rawPublic(crypto.createPublicKey(privateKey)) };
}

function rawPublic(k: crypto.KeyObject): Buffer {
  const der = k.export({ format: 'der', type: 'spki' });
  return Buffer.from(der.subarray(SPKI_PREFIX.length));
}

export function x25519(privateKey: crypto.KeyObject, peerPublic: Uint8Array): Buffer {
  if (peerPublic.length !== 32) throw new KexError(`peer public key must be 32 bytes, got ${peerPublic.length}`);
  let shared: Buffer;
  try {
    const publicKey = crypto.createPublicKey({ key: Buffer.concat([SPKI_PREFIX, peerPublic]), format: 'der', type: 'spki' });
    shared = crypto.diffieHellman({ privateKey, publicKey });
  } catch (e) {
    throw new KexError(`x25519 failed: ${(e as Error).message}`);
  }
  // A small-order peer key gives the all-zero secret; refuse it like the other side does.
  if (shared.every((b) => b === 0)) throw new KexError('x25519 gave an all-zero secret');
  return shared;
}

export function hkdfSessionKey(shared: Uint8Array, roomId: string): Buffer {
  const info = Buffer.from(INFO_PREFIX + roomId, 'utf8');
  return Buffer.from(crypto.hkdfSync('sha256', shared, Buffer.alloc(0), info, 32));
}

export function deriveSessionKey(pair: KeyPair, peerPublic: Uint8Array, roomId: string): Buffer {
  return hkdfSessionKey(x25519(pair.privateKey, peerPublic), roomId);
}

/** Normalises a peer key as the page does: optional 0x, blanks, any case. Null when not 64 hex digits. */
export function parsePeerKeyHex(value: unknown): Buffer | null {
  if (typeof value !== 'string') return null;
  let s = value.trim();
  if (s.startsWith('0x') || s.startsWith('0X')) s = s.slice(2).trim();
  s = s.toLowerCase();
  if (!/^[0-9a-f]{64}$/.test(s)) return null;
  return Buffer.from(s, 'hex');
}

/** First 4 bytes of SHA-256, as hex: safe to log. */
export function fingerprint(bytes: Uint8Array): string {
  return crypto.createHash('sha256').update(bytes).digest().subarray(0, 4).toString('hex');
}

import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { aeadSeal, FrameError, openFrame, sealFrame } from '../src/crypto/frame.ts';
import { deriveSessionKey, generateKeyPair, keyPairFromPrivate, parsePeerKeyHex, x25519, KexError } from '../src/crypto/kex.ts';
import { SessionCrypto } from '../src/session-crypto.ts';

const hex = (s: string) => Buffer.from(s.replace(/\s+/g, ''), 'hex');

describe('frame cipher', () => {
  // RFC 8439 section 2.8.2.
  const key = hex('808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f');
  const nonce = hex('070000004041424344454647');
  const aad = hex('50515253c0c1c2c3c4c5c6c7');
  const plaintext = Buffer.from("Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen would be it.");
  const ciphertext = hex(`d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fafb69da92728b
    1a71de0a9e060b2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b4831d7bc3ff4def08e4b7a9de576d26586cec64b6116`);
  const mac = hex('1ae10b594f09e26a7e902ecbd0600691');

  it('seals the RFC 8439 AEAD vector', () => {
    assert.deepEqual(aeadSeal(key, nonce, aad, plaintext), Buffer.concat([ciphertext, mac]));
  });

  it('opens the vector laid out as a frame: sequence and tag from the nonce, header value and tag from the associated data', () => {
    const f = openFrame(key, Buffer.concat([nonce, aad, ciphertext, mac]));
    assert.deepEqual(f.plaintext, plaintext);
    assert.equal(f.seq, 0x0700000040414243n);
    assert.equal(f.nonceTag.toString('latin1'), 'DEFG');
    assert.equal(f.header, 0x50515253c0c1c2c3n);
    assert.deepEqual(f.tag, hex('c4c5c6c7'));
  });

  it('lays out nonce and header, and is 40 bytes longer than the plaintext', () => {
    const k = Buffer.alloc(32, 7);
    const f = sealFrame(k, 1n, 'CHAT', 5n, Buffer.alloc(0));
    assert.equal(f.length, 40);
    assert.deepEqual(f.subarray(0, 24), Buffer.concat([hex('0000000000000001'), Buffer.from('CHAT'), hex('0000000000000005'), Buffer.from('CHAT')]));
    assert.deepEqual(openFrame(k, f).plaintext, Buffer.alloc(0));
    assert.deepEqual(sealFrame(k, 1n << 63n, 'INPT', 0n, Buffer.from('x')).subarray(0, 8), hex('8000000000000000'));
  });

  it('refuses short, truncated, tampered and foreign frames', () => {
    const k = Buffer.alloc(32, 1);
    const f = sealFrame(k, 3n, 'VIDE', 99n, Buffer.from('picture bytes'));
    assert.throws(() => openFrame(k, f.subarray(0, 23)), new FrameError('wire too short'));
    for (const len of [24, 39]) assert.throws(() => openFrame(k, f.subarray(0, len)), new FrameError('decrypt failed'));
    for (let bit = 0; bit < f.length * 8; bit += 7) {
      const t = Buffer.from(f);
      t[bit >> 3] ^= 1 << (bit & 7);
      assert.throws(() => openFrame(k, t), FrameError, `bit ${bit}`);
    }
    assert.throws(() => openFrame(Buffer.alloc(32, 2), f), FrameError);
    assert.deepEqual(openFrame(k, f).plaintext, openFrame(k, f).plaintext);
  });
});

describe('session key', () => {
  // RFC 7748 section 6.1.
  const alice = keyPairFromPrivate(hex('77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a'));
  const bob = keyPairFromPrivate(hex('5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb'));

  it('agrees on the RFC 7748 shared secret', () => {
    assert.equal(alice.publicKey.toString('hex'), '8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a');
    assert.equal(bob.publicKey.toString('hex'), 'de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f');
    assert.equal(x25519(alice.privateKey, bob.publicKey).toString('hex'), '4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742');
  });

  it('expands the secret with HKDF-SHA256 and the room label (vector from an independent HKDF)', () => {
    // openssl kdf -keylen 32 -kdfopt digest:SHA256 -kdfopt hexkey:<secret> -kdfopt info:telvane/v1/session/room-1 HKDF
    assert.equal(deriveSessionKey(alice, bob.publicKey, 'room-1').toString('hex'), '9f77bd77607b6dcaa735fff89b68d2c740f5a4ac78824319d5fd7634efd3f376');
    assert.equal(deriveSessionKey(bob, alice.publicKey, '').toString('hex'), '03443236042bd3903cabc66ee66e49e453d197e165086e25e1856f670376daf6');
  });

  it('binds the key to the room id', () => {
    const a = generateKeyPair();
    const b = generateKeyPair();
    assert.deepEqual(deriveSessionKey(a, b.publicKey, 'r'), deriveSessionKey(b, a.publicKey, 'r'));
    assert.notDeepEqual(deriveSessionKey(a, b.publicKey, 'r'), deriveSessionKey(b, a.publicKey, 'r2'));
  });

  it('refuses peer keys of the wrong length or of small order', () => {
    assert.throws(() => deriveSessionKey(alice, Buffer.alloc(31, 9), 'r'), KexError);
    assert.throws(() => deriveSessionKey(alice, Buffer.alloc(32), 'r'), KexError);
  });

  it('reads peer keys as the page writes or mangles them', () => {
    const k = 'ab'.repeat(32);
    for (const ok of [k, k.toUpperCase(), `0x${k}`, `0X${k}`, `  ${k}\n`]) assert.deepEqual(parsePeerKeyHex(ok), Buffer.from(k, 'hex'), ok);
    for (const bad of [k.slice(1), `${k}a`, `${k.slice(2)}g0`, '', 42, null, undefined]) assert.equal(parsePeerKeyHex(bad), null, String(bad));
  });
});

describe('frame counters', () => {
  for (const [name, counter, vid2] of [
    ['a counter per tag', undefined, [0n, 1n]],
    ['one counter for both pictures', (t: string) => (t === 'VID2' ? 'VIDE' : t), [1n, 3n]],
  ] as const) {
    it(`${name}: VIDE, VID2, VIDE, VID2 and sound by its own`, () => {
      const s = new SessionCrypto('room', counter);
      s.derive(generateKeyPair().publicKey);
      const seqs = ['VIDE', 'VID2', 'AUDO', 'VIDE', 'VID2'].map((t) => s.seal(t, Buffer.alloc(1), 0n).seq);
      assert.deepEqual([seqs[1], seqs[4]], vid2);
      assert.equal(seqs[2], 0n);
    });
  }
});

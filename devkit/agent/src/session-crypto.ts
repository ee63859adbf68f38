// The agent's end of the end-to-end session: its key pair, the derived key, and its counters.
import { FrameError, openFrame, sealFrame, tagBytes, type OpenedFrame } from './crypto/frame.ts';
import { deriveSessionKey, fingerprint, generateKeyPair, type KeyPair } from './crypto/kex.ts';

const COUNTER_MAX = (1n << 63n) - 1n;
const ROLE_BIT = 1n << 63n;

export class SessionCrypto {
  private pair: KeyPair = generateKeyPair();
  private key: Buffer | null = null;
  private peerKey: Buffer | null = null;
  private counters = new Map<string, bigint>();
  derivations = 0;

  /**
   * `kexRoomId` is the room id bound into the key; another one than the room's makes keys differ.
   * `counterOf` names the counter a tag's frames are numbered by (by default its own).
   */
  constructor(
    private kexRoomId: string,
    private readonly counterOf: (tag: string) => string = (tag) => tag,
  ) {}

  get publicHex(): string {
    return this.pair.publicKey.toString('hex');
  }

  get derived(): boolean {
    return this.key !== null;
  }

  get peerHex(): string | null {
    return this.peerKey?.toString('hex') ?? null;
  }

  /** Fingerprints only: safe to log or to show to a test. */
  describe(): { local: string; peer: string | null; key: string | null } {
    return {
      local: fingerprint(this.pair.publicKey),
      peer: this.peerKey ? fingerprint(this.peerKey) : null,
      key: this.key ? fingerprint(this.key) : null,
    };
  }

  /**
   * Derives with the controller's key. The same key again changes nothing (false); a new one
   * derives again with this side's key pair, so its public key stays valid for the peer.
   */
  derive(peer: Buffer): boolean {
    if (this.key && this.peerKey?.equals(peer)) return false;
    this.key = deriveSessionKey(this.pair, peer, this.kexRoomId);
    this.peerKey = Buffer.from(peer);
    this.derivations++;
    return true;
  }

  /** Forgets the session (the controller left): a new key pair for the next one. */
  reset(): void {
    this.key?.fill(0);
    this.key = null;
    this.peerKey = null;
    this.pair = generateKeyPair();
  }

  /** Seals with the controlled role (bit 63 clear) and the tag's counter. */
  seal(tag: string, plaintext: Uint8Array, header: bigint): { frame: Buffer; seq: bigint } {
    if (!this.key) throw new Error('no session key yet');
    tagBytes(tag);
    const counter = this.counterOf(tag);
    const seq = this.counters.get(counter) ?? 0n;
    if (seq > COUNTER_MAX) throw new Error(`${tag} counter exhausted`);
    this.counters.set(counter, seq + 1n);
    return { frame: sealFrame(this.key, seq, tag, header, plaintext), seq };
  }

  /** Opens the controller's frames; one carrying this side's role (bit 63 clear) is refused like a forged one. */
  open(frame: Uint8Array): OpenedFrame {
    if (!this.key) throw new Error('no session key yet');
    const opened = openFrame(this.key, frame);
    if ((opened.seq & ROLE_BIT) === 0n) throw new FrameError('decrypt failed');
    return opened;
  }
}

// The key exchange in the controlled role: the key pair (with the role set), the own key sent,
// the controller's key derived. A new controller key after the exchange starts over: a fresh key
// pair and a fresh link, at most once per `renewMinGapMs` (a key that comes sooner is followed
// when the gap ends).
import { e2eSetRole, kexDerive, kexGenerate } from '../../shared/platform/commands';
import { KeyRenewals } from '../../session/keyRenewals';
import { linkTiming } from '../../session/linkRules';
import { readPeerKey as normalisePeerKey } from '../../session/peerKey';
import type { SignalMessage } from '../../session/signalingClient';
import type { KeyState } from './roomView';

declare global {
  interface Window {
    /** The controller's last public key (64 lowercase hex characters). */
    __telvanePeerHex?: string;
  }
}

export interface KeyDeps {
  room: string;
  /** A signalling client exists. */
  hasSignal(): boolean;
  sendSignal(m: SignalMessage): void;
  setKexState(state: KeyState): void;
  log(text: string): void;
  left(): boolean;
  /** Before the fresh key pair: the link of the old session goes. */
  dropLink(): void;
  /** After it: a new link (made once its ICE servers are fetched). */
  newLink(): Promise<void>;
  now(): number;
}

export class ControlledKeys {
  private id: string | null = null;
  private localPub: string | null = null;
  private keySent = false;
  private kexDone = false;
  private deriving = false;
  private readonly renewals: KeyRenewals;

  constructor(private readonly d: KeyDeps) {
    this.renewals = new KeyRenewals({
      gapMs: linkTiming.renewMinGapMs,
      now: () => d.now(),
      due: (key) => {
        if (!d.left()) void this.onPeerKey(key).catch((e) => d.log(`sig: ${String(e)}`));
      },
    });
  }

  /** Leaving: a key kept for later is not followed. */
  stop(): void {
    this.renewals.stop();
  }

  get sessionId(): string | null {
    return this.id;
  }

  get done(): boolean {
    return this.kexDone;
  }

  async generate(): Promise<void> {
    const kex = await kexGenerate(this.d.room);
    if (this.d.left()) return;
    this.id = kex.sessionId;
    this.localPub = kex.localPubkeyHex;
    // Without the role both sides would seal with the controller's role bit.
    await e2eSetRole(kex.sessionId, 'controlled');
    this.d.log('E2E role=controlled');
  }

  sendOwnKey(force: boolean): void {
    if (!this.d.hasSignal() || !this.localPub) return;
    if (!force && (this.keySent || this.kexDone)) return;
    this.d.sendSignal({ kind: 'pubkey', payload: { hex: this.localPub } });
    this.keySent = true;
    if (!this.kexDone) this.d.setKexState('sent');
    this.d.log(force ? (this.kexDone ? 'pubkey resent (late peer)' : 'pubkey resent (peer-present)') : 'pubkey sent');
  }

  async onPeerKey(raw: unknown): Promise<void> {
    const key = normalisePeerKey(raw);
    if (!key.ok) {
      this.d.log(`忽略异常 pubkey len=${key.length}`);
      return;
    }
    // One exchange at a time: a key that comes meanwhile is followed once it is done.
    if (this.deriving) return this.renewals.hold(key.hex);
    if (this.kexDone && key.hex === window.__telvanePeerHex) {
      // The controller repeats its key while it still waits for ours.
      this.sendOwnKey(true);
      return;
    }
    // A new controller key means a new session on the other side: the kept key can no longer
    // match it, so this side starts over with a fresh key pair and a fresh link.
    const renewed = this.kexDone;
    if (renewed && !this.renewals.begin(key.hex)) {
      // A room member alternating keys must not keep this side re-keying.
      this.d.log(`对端公钥再次更换，${Math.round(linkTiming.renewMinGapMs / 1000)}s 内不重复协商`);
      return;
    }
    this.deriving = true;
    try {
      if (renewed) await this.restart();
      if (this.d.left()) return;
      if (!this.keySent) this.sendOwnKey(true);
      await kexDerive(this.id, key.hex);
      if (this.d.left()) return;
      window.__telvanePeerHex = key.hex;
      this.kexDone = true;
      this.d.setKexState('done');
      this.d.log(renewed ? 'KEX re-derived（主控密钥已更新）— 等待 offer' : 'KEX done — 等待主控 offer');
    } finally {
      this.deriving = false;
      this.renewals.settled();
    }
  }

  private async restart(): Promise<void> {
    this.kexDone = false;
    this.keySent = false;
    // Until the fresh pair is made there is no own key to give: the old one would be derived with.
    this.localPub = null;
    this.d.setKexState('pending');
    this.d.dropLink();
    await this.generate();
    if (this.d.left()) return;
    await this.d.newLink();
  }
}

// Fakes for the controlled page's tests: the native commands, the signalling client, the peer link.
import type { PeerLinkOptions } from '../../../session/peerLink';
import type { SignalMessage, SignalingOptions } from '../../../session/signalingClient';
import type { ControlledStatus } from '../status';

export const nativeStatus = (patch: Partial<ControlledStatus> = {}): ControlledStatus => ({
  enabled: false,
  platformSupported: false,
  platform: 'ios',
  captureReady: false,
  a11yReady: false,
  captureRunning: false,
  lastError: null,
  lastFrame: null,
  pendingGestures: 0,
  milestone: 'M7-capture-a11y',
  ...patch,
});

/** A wire message for the fake decrypt: its tag and plaintext, and how long the decrypt takes. */
export function fakeWire(tag: string, text: string, delayMs = 0): Uint8Array {
  return new TextEncoder().encode(JSON.stringify({ tag, text, delayMs }).padEnd(24, ' '));
}

type Handler = (payload: Record<string, unknown>) => unknown;

/** The native side as the page sees it through the invoke bridge; rejections are error texts. */
export function installFakeNative(overrides: Record<string, Handler> = {}) {
  const calls: Array<{ cmd: string; payload: Record<string, unknown> }> = [];
  let sessions = 0;
  let pending = 0;
  const handlers: Record<string, Handler> = {
    controlled_set_enabled: (p) => {
      if (p.enabled) throw '当前平台 (ios) 不支持完整被控；iOS 见 M9 仅查看';
      return nativeStatus();
    },
    controlled_get_status: () => nativeStatus({ pendingGestures: pending }),
    controlled_handle_inpt: (p) => {
      const e = JSON.parse(String(p.eventJson)) as Record<string, unknown>;
      if ('MouseMove' in e || 'Wheel' in e || 'KeyDownCode' in e) pending++;
      return nativeStatus({ pendingGestures: pending });
    },
    controlled_inject_tap: () => nativeStatus({ enabled: true, pendingGestures: ++pending }),
    controlled_push_frame_meta: (p) => nativeStatus({ lastFrame: p as never, pendingGestures: pending }),
    e2e_kex_generate: () => {
      sessions++;
      return { sessionId: `sid-${sessions}`, localPubkeyHex: String(sessions).repeat(64) };
    },
    e2e_set_role: () => null,
    e2e_kex_derive: () => null,
    e2e_decrypt_wire: async (p) => {
      const { wireB64 } = p.args as { wireB64: string | Uint8Array };
      const text = typeof wireB64 === 'string' ? atob(wireB64) : new TextDecoder().decode(wireB64);
      const w = JSON.parse(text) as { tag: string; text: string; delayMs: number };
      if (w.tag === 'BAD!') throw 'crypto: decrypt: decrypt failed (auth tag mismatch or tampered)';
      if (w.delayMs) await new Promise((r) => setTimeout(r, w.delayMs));
      const bytes = new TextEncoder().encode(w.text);
      return { tag: w.tag, plainB64: btoa(String.fromCharCode(...bytes)), ptsMs: 0 };
    },
    e2e_encrypt_video: () => btoa('sealed-video-frame'),
    e2e_encrypt_audio: () => btoa('sealed-audio-frame'),
    ...overrides,
  };
  window.__TELVANE_IPC__ = {
    invoke: async (cmd, payload) => {
      const p = (payload ?? {}) as Record<string, unknown>;
      calls.push({ cmd, payload: p });
      const h = handlers[cmd];
      if (!h) throw `Command ${cmd} not found`;
      return h(p);
    },
  };
  return {
    calls,
    of: (cmd: string) => calls.filter((c) => c.cmd === cmd).map((c) => c.payload),
    cmds: () => calls.map((c) => c.cmd),
  };
}

export class FakeSignaling {
  sent: SignalMessage[] = [];
  connected = false;
  closed = false;
  constructor(readonly options: SignalingOptions) {}
  connect() {
    this.connected = true;
  }
  send(m: SignalMessage) {
    this.sent.push(m);
  }
  close() {
    this.closed = true;
  }
  deliver(m: SignalMessage) {
    this.options.onMessage(m);
  }
  ofKind(kind: string) {
    return this.sent.filter((m) => m.kind === kind);
  }
}

export class FakePeer {
  handled: SignalMessage[] = [];
  media: Uint8Array[] = [];
  closed = false;
  refuse = false;
  constructor(readonly options: PeerLinkOptions) {}
  async handleSignaling(m: SignalMessage) {
    this.handled.push(m);
  }
  sendMedia(b: Uint8Array) {
    if (this.refuse) return false;
    this.media.push(b);
    return true;
  }
  close() {
    this.closed = true;
  }
  open() {
    this.options.onChannelOpen?.();
  }
  receive(bytes: Uint8Array) {
    this.options.onChannelMessage?.(bytes);
  }
}

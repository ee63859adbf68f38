// The plain chat room: the session road without consent, display, media or files.
import type { IceServer } from '../shared/api/turn';
import { errorText } from '../shared/lib/errorText';
import type { InvokeOptions } from '../shared/platform/bridge';
import { decryptWire, encryptChat, type OpenedFrame } from '../shared/platform/frameCommands';
import { kexDerive, kexGenerate } from '../shared/platform/commands';
import { fitChatText } from './chatText';
import { OrderedLane, randomBase36 } from './linkRules';
import type { PeerLinkOptions } from './peerLink';
import type { PeerLike, SignalingLike } from './sessionLink';
import type { SignalingOptions, SignalMessage, SignalStatus } from './signalingClient';
import { routes } from '../shared/lib/routes';

export interface ChatRoomMessage {
  id: string;
  from: 'me' | 'peer' | 'system';
  text: string;
  ts: number;
}

export interface ChatRoomState {
  sig: SignalStatus | 'idle';
  kex: 'idle' | 'sent' | 'done';
  ch: 'closed' | 'open';
  err: string | null;
  messages: ChatRoomMessage[];
}

export interface ChatRoomDeps {
  invoke<T>(cmd: string, payload: Record<string, unknown>, options?: InvokeOptions): Promise<T>;
  getIceServers(): Promise<IceServer[]>;
  makeSignaling(opts: SignalingOptions): SignalingLike;
  makePeer(opts: PeerLinkOptions): PeerLike & { send(bytes: Uint8Array): boolean };
  now(): number;
}

export const NOT_READY_TEXT = '未就绪:等握手 + DataChannel 都 open 后再发';
/** Lines kept on screen: the newest, so that a peer sending without end cannot fill the memory. */
export const CHAT_ROOM_MAX_LINES = 500;

export class ChatRoom {
  state: ChatRoomState = { sig: 'idle', kex: 'idle', ch: 'closed', err: null, messages: [] };
  private sig: SignalingLike | null = null;
  private peer: (PeerLike & { send(bytes: Uint8Array): boolean }) | null = null;
  private sessionId: string | null = null;
  private ownKey: string | null = null;
  private sent = false;
  private derived = false;
  private torn = false;
  private sending = false;
  private readonly utf8 = new TextDecoder();

  constructor(
    private readonly room: string,
    /** The access token in force (the signalling client reads it at every connect). */
    private readonly token: () => string | null,
    private readonly deps: ChatRoomDeps,
    private readonly onChange: (s: ChatRoomState) => void,
    private readonly nav: (path: string, opts?: { replace?: boolean }) => void,
  ) {}

  private update(patch: Partial<ChatRoomState>): void {
    if (this.torn) return;
    this.state = { ...this.state, ...patch };
    this.onChange(this.state);
  }

  private add(m: ChatRoomMessage): void {
    this.update({ messages: [...this.state.messages, m].slice(-CHAT_ROOM_MAX_LINES) });
  }

  async start(): Promise<void> {
    if (!this.token()) return this.nav(routes.login, { replace: true });
    if (!this.room) return this.update({ err: '缺少 room id' });
    try {
      const gen = await kexGenerate(this.room, this.deps.invoke);
      if (this.torn) return;
      this.sessionId = gen.sessionId;
      this.ownKey = gen.localPubkeyHex;
      const sig = this.deps.makeSignaling({
        token: this.token,
        room: this.room,
        onStatus: (s) => this.update({ sig: s }),
        onMessage: (m) => void this.onSignal(m),
      });
      this.sig = sig;
      let servers: IceServer[] = [];
      try {
        servers = await this.deps.getIceServers();
      } catch (e) {
        this.update({ err: `turn: ${errorText(e)}` });
      }
      if (this.torn) return;
      this.peer = this.deps.makePeer({
        signaling: sig,
        role: 'controller',
        iceServers: servers,
        iceTransportPolicy: 'all',
        onChannelOpen: () => {
          this.update({ ch: 'open' });
          this.add({ id: `sys-${this.deps.now()}`, from: 'system', text: 'DataChannel 已打开', ts: this.deps.now() });
        },
        onChannelClose: () => this.update({ ch: 'closed' }),
        onChannelMessage: (b) => this.receive(b),
        onError: (where, e) => this.update({ err: `${where}: ${errorText(e)}` }),
      });
      sig.connect();
    } catch (e) {
      this.update({ err: `init: ${errorText(e)}` });
    }
  }

  close(): void {
    this.torn = true;
    try {
      this.peer?.close();
    } catch {
      // ignored
    }
    try {
      this.sig?.close();
    } catch {
      // ignored
    }
  }

  private sendOwnKey(): void {
    if (this.sent || !this.ownKey || !this.sig) return;
    this.sig.send({ kind: 'pubkey', payload: { hex: this.ownKey } });
    this.sent = true;
    this.update({ kex: 'sent' });
  }

  private async onSignal(m: SignalMessage): Promise<void> {
    if (this.torn) return;
    try {
      if (m.kind === 'joined') return this.sendOwnKey();
      if (m.kind === 'pubkey') {
        const hex = (m.payload as { hex?: unknown } | undefined)?.hex;
        if (this.derived || typeof hex !== 'string' || !hex) return;
        this.sendOwnKey();
        // marked before the await: a second copy arriving meanwhile derives nothing
        this.derived = true;
        try {
          await kexDerive(this.sessionId, hex, this.deps.invoke);
        } catch (e) {
          this.derived = false;
          throw e;
        }
        this.update({ kex: 'done' });
        await this.peer?.startOffer();
        return;
      }
      await this.peer?.handleSignaling(m);
    } catch (e) {
      this.update({ err: `signal:${m.kind}: ${errorText(e)}` });
    }
  }

  /** Peer lines in the order their messages came, whatever order their decrypt calls finish in. */
  private readonly incoming = new OrderedLane<OpenedFrame>((d) => this.onOpened(d));

  private receive(bytes: Uint8Array): void {
    if (!this.sessionId) return;
    const slot = this.incoming.take();
    decryptWire(this.sessionId, bytes, this.deps.invoke).then(
      (d) => this.incoming.settle(slot, d),
      (e) => {
        this.incoming.settle(slot, null);
        this.update({ err: `decrypt: ${errorText(e)}` });
      },
    );
  }

  private onOpened(d: OpenedFrame): void {
    if (d.tag !== 'CHAT') return;
    let text = '';
    let ts = this.deps.now();
    try {
      const v = JSON.parse(this.utf8.decode(d.plain)) as { text?: unknown; ts?: unknown };
      text = fitChatText(typeof v.text === 'string' ? v.text : String(v.text ?? '')).text;
      if (typeof v.ts === 'number' && v.ts) ts = v.ts;
    } catch {
      return;
    }
    this.add({ id: `peer-${d.ptsMs}-${randomBase36(4)}`, from: 'peer', text, ts });
  }

  /** Sends a chat line; true when it went out (the caller clears its input then). */
  async send(raw: string): Promise<boolean> {
    const text = raw.trim();
    // a second Enter while the first line is being sealed would send it twice
    if (!text || this.sending) return false;
    if (this.state.ch !== 'open' || this.state.kex !== 'done' || !this.peer) {
      this.update({ err: NOT_READY_TEXT });
      return false;
    }
    this.sending = true;
    try {
      const now = this.deps.now();
      const frame = await encryptChat(this.sessionId ?? '', text, now, this.deps.invoke);
      // "ctrl" may have closed while the line was sealed: it is not sent then.
      if (!this.peer?.send(frame)) {
        this.update({ err: NOT_READY_TEXT });
        return false;
      }
      this.add({ id: `me-${now}`, from: 'me', text, ts: now });
      return true;
    } catch (e) {
      this.update({ err: `encrypt: ${errorText(e)}` });
      return false;
    } finally {
      this.sending = false;
    }
  }
}

// The page's one connection to the service's signalling socket: join, send queue, keep-alive, reconnect.
import { getWsBase } from '../shared/api/apiBase';

export type SignalStatus = 'connecting' | 'joined' | 'joined-ack' | 'kicked' | 'reconnecting' | 'closed';

export interface SignalMessage {
  kind: string;
  room?: string;
  payload?: unknown;
  [key: string]: unknown;
}

export type TokenSource = string | null | undefined | (() => string | null | undefined);

export interface SignalingOptions {
  /** Read at every connect: a function gives the token in force then (a refresh replaces it). */
  token: TokenSource;
  room: string;
  onStatus?: (status: SignalStatus) => void;
  onMessage: (message: SignalMessage) => void;
  /** Socket base ("ws://host:port"); the API's WebSocket base when absent. */
  wsBase?: string;
}

export const signalingTiming = Object.freeze({
  reconnectBaseMs: 1_000,
  reconnectMaxMs: 16_000,
  reconnectMaxAttempts: 8,
  pingIntervalMs: 25_000,
});

/** Messages kept for the next open socket at most; beyond, the oldest goes. */
export const MAX_PENDING = 64;

export const PING_TEXT = '{"kind":"ping"}';
const OPEN = 1;

export function signalingUrl(wsBase: string, token: string): string {
  return `${wsBase}/ws/signaling?token=${encodeURIComponent(token)}`;
}

function kindOf(text: string): string {
  try {
    const m = JSON.parse(text) as { kind?: unknown };
    return typeof m?.kind === 'string' ? m.kind : '';
  } catch {
    return '';
  }
}

export class SignalingClient {
  private socket: WebSocket | null = null;
  private attempt = 0;
  private cancelled = false;
  private reconnectTimer: ReturnType<typeof setTimeout> | null = null;
  private pingTimer: ReturnType<typeof setInterval> | null = null;
  private pending: string[] = [];
  /** Given up (no token, reconnects used up, closed): nothing is kept for a socket that will not come. */
  private over = false;

  constructor(private readonly opts: SignalingOptions) {}

  get room(): string {
    return this.opts.room;
  }

  /** Serialised messages waiting for an open socket. */
  get pendingCount(): number {
    return this.pending.length;
  }

  /** Whether the client has given up ("closed"). */
  get closed(): boolean {
    return this.over;
  }

  get isOpen(): boolean {
    return this.socket?.readyState === OPEN;
  }

  connect(): void {
    if (this.cancelled) return;
    this.over = false;
    this.status('connecting');
    const source = this.opts.token;
    const token = typeof source === 'function' ? source() : source;
    if (!token) {
      this.giveUp();
      return;
    }
    const ws = new WebSocket(signalingUrl(this.opts.wsBase ?? getWsBase(), token));
    this.socket = ws;
    ws.onopen = () => {
      if (this.socket !== ws) return;
      this.attempt = 0;
      ws.send(JSON.stringify({ kind: 'join', room: this.opts.room }));
      this.flushPending();
      this.status('joined');
      this.startPing();
    };
    ws.onmessage = (ev: MessageEvent) => {
      if (this.socket !== ws || typeof ev.data !== 'string') return;
      let msg: SignalMessage;
      try {
        msg = JSON.parse(ev.data) as SignalMessage;
      } catch {
        return;
      }
      if (!msg || typeof msg !== 'object') return;
      if (msg.kind === 'joined') this.status('joined-ack');
      else if (msg.kind === 'kicked') this.status('kicked');
      this.opts.onMessage(msg);
    };
    ws.onerror = () => {
      // the close that follows drives the reconnect
    };
    ws.onclose = () => {
      if (this.socket !== ws) return;
      this.stopPing();
      if (this.cancelled) this.giveUp();
      else this.scheduleReconnect();
    };
  }

  send(message: SignalMessage): void {
    const text = JSON.stringify({ ...message, room: message.room ?? this.opts.room });
    const ws = this.socket;
    if (!ws || ws.readyState !== OPEN) {
      if (this.over || this.cancelled) return;
      this.pending.push(text);
      if (this.pending.length > MAX_PENDING) this.pending.shift();
      console.log(`[signal] queued ${message.kind}; ws=${ws ? ws.readyState : 'none'}`);
      return;
    }
    try {
      ws.send(text);
      console.log(`[signal] sent ${message.kind}`);
    } catch {
      // never fails towards the caller
    }
  }

  close(): void {
    this.cancelled = true;
    if (this.reconnectTimer) clearTimeout(this.reconnectTimer);
    this.reconnectTimer = null;
    this.stopPing();
    const ws = this.socket;
    if (!ws) return;
    try {
      ws.close();
    } catch {
      // closing errors are ignored
    }
  }

  private giveUp(): void {
    this.over = true;
    this.pending = [];
    this.stopPing();
    this.status('closed');
  }

  private status(s: SignalStatus): void {
    try {
      this.opts.onStatus?.(s);
    } catch {
      // the owner's callback cannot break the client
    }
  }

  private flushPending(): void {
    const ws = this.socket;
    if (!ws || ws.readyState !== OPEN || !this.pending.length) return;
    const batch = this.pending;
    this.pending = [];
    for (const text of batch) {
      ws.send(text);
      const kind = kindOf(text);
      console.log(kind ? `[signal] flushed ${kind}` : '[signal] flushed message');
    }
  }

  private scheduleReconnect(): void {
    if (this.attempt >= signalingTiming.reconnectMaxAttempts) {
      this.giveUp();
      return;
    }
    this.status('reconnecting');
    const delay = Math.min(signalingTiming.reconnectMaxMs, signalingTiming.reconnectBaseMs * 2 ** this.attempt);
    this.attempt += 1;
    this.reconnectTimer = setTimeout(() => {
      this.reconnectTimer = null;
      this.connect();
    }, delay);
  }

  private startPing(): void {
    this.stopPing();
    this.pingTimer = setInterval(() => {
      const ws = this.socket;
      if (!ws || ws.readyState !== OPEN) return;
      try {
        ws.send(PING_TEXT);
      } catch {
        // ignored
      }
    }, signalingTiming.pingIntervalMs);
  }

  private stopPing(): void {
    if (this.pingTimer) clearInterval(this.pingTimer);
    this.pingTimer = null;
  }
}

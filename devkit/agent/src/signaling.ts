// The agent's end of the signalling WebSocket: join the room, relay envelopes, keep alive, reconnect.
import WebSocket from 'ws';

export interface Envelope {
  kind: string;
  room?: string;
  payload?: unknown;
}

export interface SignalingOptions {
  /** WebSocket address of the signalling endpoint, e.g. ws://127.0.0.1:8080/ws/signaling. */
  url: string;
  token: string;
  room: string;
  onMessage: (m: Envelope, raw: string) => void;
  onStatus?: (status: string) => void;
  log?: (line: string) => void;
  pingIntervalMs?: number;
  maxReconnects?: number;
}

const LOOPBACK = new Set(['127.0.0.1', 'localhost', '[::1]', '::1']);

/** Refuses anything but a ws/wss address on this machine's loopback. */
export function checkLoopbackUrl(url: string): URL {
  const u = new URL(url);
  if (u.protocol !== 'ws:' && u.protocol !== 'wss:') throw new Error(`signalling address must be ws:// or wss://, got ${u.protocol}`);
  if (!LOOPBACK.has(u.hostname) && !/^127\.\d+\.\d+\.\d+$/.test(u.hostname)) {
    throw new Error(`signalling address must be on loopback, got ${u.hostname}`);
  }
  return u;
}

export class SignalingClient {
  private ws: WebSocket | null = null;
  private stopped = false;
  private attempt = 0;
  private pingTimer: NodeJS.Timeout | null = null;
  private retryTimer: NodeJS.Timeout | null = null;
  private pending: string[] = [];
  private readonly address: string;

  constructor(private opts: SignalingOptions) {
    const u = checkLoopbackUrl(opts.url);
    u.searchParams.set('token', opts.token);
    this.address = u.toString();
  }

  connect(): void {
    if (this.stopped) return;
    this.opts.onStatus?.('connecting');
    const ws = new WebSocket(this.address);
    this.ws = ws;
    ws.on('open', () => {
      this.attempt = 0;
      ws.send(JSON.stringify({ kind: 'join', room: this.opts.room }));
      for (const text of this.pending.splice(0)) ws.send(text);
      this.opts.onStatus?.('joined');
      this.startPing();
    });
    ws.on('message', (data, isBinary) => {
      const raw = isBinary ? '' : data.toString();
      let m: unknown;
      try {
        m = JSON.parse(raw);
      } catch {
        this.opts.log?.(`[signal] dropped a frame that is not JSON (${raw.length} chars)`);
        return;
      }
      if (typeof m !== 'object' || m === null || typeof (m as Envelope).kind !== 'string') {
        this.opts.log?.('[signal] dropped a message without a kind');
        return;
      }
      this.opts.onMessage(m as Envelope, raw);
    });
    ws.on('error', (e) => this.opts.log?.(`[signal] socket error: ${e.message}`));
    ws.on('close', () => {
      this.stopPing();
      if (this.ws === ws) this.ws = null;
      if (this.stopped) {
        this.opts.onStatus?.('closed');
        return;
      }
      this.scheduleReconnect();
    });
  }

  /** Sends now when open, else keeps it for the next join. */
  send(m: Envelope): void {
    const text = JSON.stringify({ ...m, room: m.room ?? this.opts.room });
    if (this.ws && this.ws.readyState === WebSocket.OPEN) this.ws.send(text);
    else if (!this.stopped) this.pending.push(text);
  }

  get isOpen(): boolean {
    return this.ws?.readyState === WebSocket.OPEN;
  }

  close(): void {
    this.stopped = true;
    if (this.retryTimer) clearTimeout(this.retryTimer);
    this.stopPing();
    this.pending = [];
    try {
      this.ws?.close();
    } catch {
      /* already closed */
    }
  }

  private scheduleReconnect(): void {
    const max = this.opts.maxReconnects ?? 20;
    if (this.attempt >= max) {
      this.opts.log?.(`[signal] gave up after ${max} reconnects`);
      this.opts.onStatus?.('closed');
      return;
    }
    const delay = Math.min(5_000, 250 * 2 ** this.attempt);
    this.attempt++;
    this.opts.onStatus?.('reconnecting');
    this.retryTimer = setTimeout(() => this.connect(), delay);
  }

  private startPing(): void {
    this.stopPing();
    this.pingTimer = setInterval(() => {
      if (this.ws?.readyState === WebSocket.OPEN) this.ws.send('{"kind":"ping"}');
    }, this.opts.pingIntervalMs ?? 25_000);
  }

  private stopPing(): void {
    if (this.pingTimer) clearInterval(this.pingTimer);
    this.pingTimer = null;
  }
}

// Requests to the connected computer over signalling ("remote-fs", "remote-shell"), each
// answered by a reply that names its request id.
import { errorText } from '../../shared/lib/errorText';

export type RemoteKind = 'remote-fs' | 'remote-shell';
export type SignalSend = (message: { kind: string; payload: unknown }) => void;

export const REMOTE_TIMEOUT_MS = 20_000;
export const REMOTE_TIMEOUT_TEXT = '远程请求超时。请确认电脑已打开 Telvane 并已连接。';
export const REMOTE_FAILED_TEXT = '远程失败';
/** Longest error text taken from a reply. */
const MAX_ERROR_CHARS = 500;

const KINDS = new Set<string>(['remote-fs', 'remote-shell']);

interface Pending {
  kind: string;
  resolve(data: unknown): void;
  reject(error: Error): void;
  timer: ReturnType<typeof setTimeout>;
}

const random6 = (): string => Math.random().toString(36).slice(2, 8).padEnd(6, '0');
export const remoteRequestId = (kind: string, now = Date.now()): string => `${kind}-${now.toString(36)}-${random6()}`;

export class RemoteRequests {
  private pending = new Map<string, Pending>();

  get size(): number {
    return this.pending.size;
  }

  send(send: SignalSend, kind: RemoteKind, payload: Record<string, unknown>, limitMs = REMOTE_TIMEOUT_MS): Promise<unknown> {
    const requestId = remoteRequestId(kind);
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.pending.delete(requestId);
        reject(new Error(REMOTE_TIMEOUT_TEXT));
      }, limitMs);
      this.pending.set(requestId, { kind, resolve, reject, timer });
      try {
        send({ kind, payload: { ...payload, requestId } });
      } catch (e) {
        clearTimeout(timer);
        this.pending.delete(requestId);
        reject(e instanceof Error ? e : new Error(errorText(e)));
      }
    });
  }

  /**
   * Settles the request a reply names; answers whether it did. A reply settles only a request
   * of its own kind, so one kind's answer cannot complete another's request.
   */
  handle(message: unknown): boolean {
    if (!message || typeof message !== 'object') return false;
    const { kind, payload: raw } = message as { kind?: unknown; payload?: unknown };
    if (typeof kind !== 'string' || !KINDS.has(kind)) return false;
    const payload = (raw && typeof raw === 'object' && !Array.isArray(raw) ? raw : {}) as Record<string, unknown>;
    if (payload.op === 'stream') return false;
    const id = payload.requestId;
    if (typeof id !== 'string') return false;
    const p = this.pending.get(id);
    if (!p || p.kind !== kind) return false;
    clearTimeout(p.timer);
    this.pending.delete(id);
    if (payload.ok === false) {
      const err = typeof payload.error === 'string' && payload.error ? payload.error.slice(0, MAX_ERROR_CHARS) : REMOTE_FAILED_TEXT;
      p.reject(new Error(err));
    } else {
      p.resolve('data' in payload ? payload.data : payload);
    }
    return true;
  }

  /** Fails every pending request (the session screen ends). */
  dropAll(reason = REMOTE_TIMEOUT_TEXT): void {
    for (const [id, p] of this.pending) {
      clearTimeout(p.timer);
      this.pending.delete(id);
      p.reject(new Error(reason));
    }
  }
}

/** The page's pending requests: the session's set-up hands every reply to `handleRemoteReply`. */
export const remoteRequests = new RemoteRequests();

export const sendRemoteRequest = (send: SignalSend, kind: RemoteKind, payload: Record<string, unknown>, limitMs?: number): Promise<unknown> =>
  remoteRequests.send(send, kind, payload, limitMs);

export const handleRemoteReply = (message: unknown): boolean => remoteRequests.handle(message);

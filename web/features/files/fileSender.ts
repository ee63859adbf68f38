// Outgoing file transfers: native commands build and seal every frame, this paces them onto "ctrl".
import { fileSendBegin, fileSendFinish } from '../../shared/platform/commands';
import { parseFileResume, sealFileChunk, sealFileDone } from '../../shared/platform/frameCommands';
import { errorText } from '../../shared/lib/errorText';
import { base64ToBytes } from '../../shared/base64';
import type { CtrlLink } from '../shared/sessionLink';
import { appendTransferHistory, type TransferHistoryEntry } from './fileLog';

/** Wait before a frame while "ctrl" holds more than this (bytes). */
export const DRAIN_LOW = 128 * 1024;
/** After a send, wait for drain again above this (bytes). */
export const DRAIN_HIGH = 512 * 1024;
export const DRAIN_POLL_MS = 20;
export const SPEED_WINDOW_MS = 2000;
export const SPEED_WINDOW_MAX = 20;

export type FileTxStatus = 'sending' | 'resending' | 'sent' | 'cancelled' | 'error';

export interface FileTransferProgress {
  id: string;
  name: string;
  size: number;
  totalChunks: number;
  sentChunks: number;
  resentChunks: number;
  status: FileTxStatus;
  path: string;
  bytesSent: number;
  startTime: number;
  speed: number;
  speedWindow: Array<{ timestamp: number; bytesSent: number }>;
  error?: string;
}

interface Entry {
  abort: AbortController;
  path: string;
  progress: FileTransferProgress;
  sentChunkIndices: Set<number>;
}

export interface FileSenderOptions {
  getSessionId(): string | null | undefined;
  getPeer(): CtrlLink | null | undefined;
  onProgress(list: FileTransferProgress[]): void;
  onError(text: string): void;
  onDone(progress: FileTransferProgress): void;
  /** Sleep used by the drain wait (tests). */
  sleep?: (ms: number) => Promise<void>;
  now?: () => number;
}

const defaultSleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

export class FileSender {
  private entries = new Map<string, Entry>();
  private readonly sleep: (ms: number) => Promise<void>;
  private readonly now: () => number;

  constructor(private readonly o: FileSenderOptions) {
    this.sleep = o.sleep ?? defaultSleep;
    this.now = o.now ?? Date.now;
  }

  /** The progress records, in insertion order. */
  list(): FileTransferProgress[] {
    return [...this.entries.values()].map((e) => ({ ...e.progress, speedWindow: [...e.progress.speedWindow] }));
  }

  async sendPath(path: string): Promise<void> {
    const sessionId = this.requireSessionId();
    this.requireOpenPeer();
    const begin = await fileSendBegin(sessionId, path);
    const entry: Entry = {
      abort: new AbortController(),
      path,
      progress: {
        id: begin.id,
        name: begin.name,
        size: begin.size,
        totalChunks: begin.totalChunks,
        sentChunks: 0,
        resentChunks: 0,
        status: 'sending',
        path,
        bytesSent: 0,
        startTime: this.now(),
        speed: 0,
        speedWindow: [],
      },
      sentChunkIndices: new Set(),
    };
    // A second send of the same file replaces the first; its loop stops so the two never interleave.
    this.entries.get(begin.id)?.abort.abort();
    this.entries.set(begin.id, entry);
    this.emit();
    try {
      await this.sendWire(entry, base64ToBytes(begin.metaWireB64));
      const all = Array.from({ length: begin.totalChunks }, (_, i) => i);
      await this.sendChunks(entry, sessionId, all, (p, idx) => (p.sentChunks = idx + 1));
    } catch (e) {
      this.fail(entry, e);
    }
  }

  /** Seals and sends the chunks in order, then the done record; progress after every chunk. */
  private async sendChunks(
    entry: Entry,
    sessionId: string,
    indices: readonly number[],
    count: (p: FileTransferProgress, idx: number) => void,
  ): Promise<void> {
    const id = entry.progress.id;
    for (const idx of indices) {
      this.throwIfAborted(entry);
      const frame = await sealFileChunk(sessionId, id, idx);
      await this.sendWire(entry, frame);
      const p = entry.progress;
      count(p, idx);
      p.bytesSent += frame.byteLength;
      p.speed = this.calcSpeed(p);
      entry.sentChunkIndices.add(idx);
      this.emit();
    }
    await this.sendDone(entry, sessionId);
    this.succeed(entry);
  }

  async sendPaths(paths: string[]): Promise<void> {
    for (const p of paths) await this.sendPath(p);
  }

  /** A resume record from the peer (base64, or its bytes). */
  async handleResumeRecord(record: string | Uint8Array): Promise<void> {
    const parsed = await parseFileResume(record);
    const entry = this.entries.get(parsed.id);
    if (!entry || entry.progress.status === 'cancelled') return;
    const sessionId = this.requireSessionId();
    this.requireOpenPeer();
    entry.progress.status = 'resending';
    this.emit();
    try {
      await this.sendChunks(entry, sessionId, parsed.missing, (p) => (p.resentChunks += 1));
    } catch (e) {
      this.fail(entry, e);
    }
  }

  async cancel(id: string): Promise<void> {
    const entry = this.entries.get(id);
    if (!entry) return;
    entry.abort.abort();
    await this.finish(id);
    entry.progress.status = 'cancelled';
    entry.progress.speed = 0;
    this.emit();
  }

  async clear(id: string): Promise<void> {
    this.entries.get(id)?.abort.abort();
    await this.finish(id);
    this.entries.delete(id);
    this.emit();
  }

  /** Sends a failed or cancelled transfer again from its first chunk; false when refused. */
  async retry(id: string): Promise<boolean> {
    const entry = this.entries.get(id);
    if (!entry) {
      this.o.onError('无法重试：记录不存在');
      return false;
    }
    if (entry.progress.status !== 'error' && entry.progress.status !== 'cancelled') {
      this.o.onError('仅失败或已取消的任务可重试');
      return false;
    }
    if (!entry.path) {
      this.o.onError('无法重试：缺少本地路径');
      return false;
    }
    await this.clear(id);
    await this.sendPath(entry.path);
    return true;
  }

  /** End of the session: stops and forgets every transfer. */
  finishAll(): void {
    for (const [id, e] of this.entries) {
      e.abort.abort();
      void this.finish(id);
    }
    this.entries.clear();
    this.emit();
  }

  // ---- internals ----

  private requireSessionId(): string {
    const id = this.o.getSessionId();
    if (!id) throw new Error('session not ready');
    return id;
  }

  private requireOpenPeer(): CtrlLink {
    const peer = this.o.getPeer();
    if (!peer || !peer.isOpen) throw new Error('DataChannel not open');
    return peer;
  }

  private throwIfAborted(entry: Entry): void {
    if (entry.abort.signal.aborted) throw new Error('cancelled');
  }

  private async waitForDrain(entry: Entry): Promise<void> {
    for (;;) {
      const peer = this.o.getPeer();
      if (!peer || peer.bufferedAmount <= DRAIN_LOW) return;
      this.throwIfAborted(entry);
      if (!peer.isOpen) throw new Error('DataChannel closed');
      await this.sleep(DRAIN_POLL_MS);
    }
  }

  private async sendWire(entry: Entry, frame: Uint8Array): Promise<void> {
    await this.waitForDrain(entry);
    this.throwIfAborted(entry);
    const peer = this.o.getPeer();
    if (!peer || !peer.isOpen) throw new Error('DataChannel closed');
    if (!peer.send(frame)) throw new Error('DataChannel closed');
    if (peer.bufferedAmount > DRAIN_HIGH) await this.waitForDrain(entry);
  }

  private async sendDone(entry: Entry, sessionId: string): Promise<void> {
    await this.sendWire(entry, await sealFileDone(sessionId, entry.progress.id));
  }

  private async finish(id: string): Promise<void> {
    try {
      await fileSendFinish(id);
    } catch {
      // nothing registered, or already gone
    }
  }

  calcSpeed(p: FileTransferProgress): number {
    const now = this.now();
    const w = p.speedWindow;
    w.push({ timestamp: now, bytesSent: p.bytesSent });
    while (w.length && now - w[0].timestamp > SPEED_WINDOW_MS) w.shift();
    while (w.length > SPEED_WINDOW_MAX) w.shift();
    if (w.length < 2) return 0;
    const first = w[0];
    const last = w[w.length - 1];
    const dt = (last.timestamp - first.timestamp) / 1000;
    return dt > 0 ? Math.round((last.bytesSent - first.bytesSent) / dt) : 0;
  }

  private history(p: FileTransferProgress, status: TransferHistoryEntry['status']): void {
    appendTransferHistory({ id: p.id, name: p.name, size: p.size, direction: 'send', timestamp: this.now(), status });
  }

  private succeed(entry: Entry): void {
    const p = entry.progress;
    p.status = 'sent';
    p.speed = 0;
    delete p.error;
    this.emit();
    this.o.onDone({ ...p });
    this.history(p, 'sent');
  }

  private fail(entry: Entry, e: unknown): void {
    const p = entry.progress;
    p.speed = 0;
    if (entry.abort.signal.aborted) {
      p.status = 'cancelled';
      this.history(p, 'cancelled');
    } else {
      const msg = errorText(e);
      p.status = 'error';
      p.error = msg;
      this.o.onError(`${p.name}: ${msg}`);
      this.history(p, 'error');
    }
    this.emit();
  }

  private emit(): void {
    this.o.onProgress(this.list());
  }
}

// Outgoing file transfers: native commands build and seal every frame, this paces them onto "ctrl".
import { fileSendBegin, fileSendFinish } from '../../shared/platform/commands';
import { parseFileResume, sealFileChunk, sealFileDone } from '../../shared/platform/frameCommands';
import { errorText } from '../../shared/lib/errorText';
import { base64ToBytes } from '../../shared/base64';
import type { CtrlLink } from '../shared/sessionLink';
import { appendTransferHistory, logFileError, type TransferHistoryEntry } from './fileLog';
import { readU32, readU64Decimal, REC_RESUME } from './fileRecords';

/** Wait before a frame while "ctrl" holds more than this (bytes). */
export const DRAIN_LOW = 128 * 1024;
/** After a send, wait for drain again above this (bytes). */
export const DRAIN_HIGH = 512 * 1024;
export const DRAIN_POLL_MS = 20;
export const SPEED_WINDOW_MS = 2000;
export const SPEED_WINDOW_MAX = 20;

export type FileTxStatus = 'waiting' | 'sending' | 'resending' | 'sent' | 'cancelled' | 'error';

export interface FileTransferProgress {
  /** The row's own key: two files of one name and size share an id, never a key. */
  key: string;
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
  /** The next index of the first pass; totalChunks once it has gone out. */
  nextFirst: number;
  /** Indices the peer asked for again, in its order, each once. */
  resend: number[];
  resendQueued: Set<number>;
  /** The running loop of chunks and done; a resume meanwhile joins it. */
  loop: Promise<void> | null;
  /** A resume loop waits for its turn. */
  awaitingTurn: boolean;
  sentOnce: boolean;
  /** Ended by the end of its session: nothing of its loop changes it any more. */
  ended: boolean;
  /** Resume records answered. */
  resumes: number;
}

export interface FileSenderOptions {
  /** Rows of an earlier sender of the screen (its link was rebuilt), kept as they ended. */
  rows?: FileTransferProgress[];
  getSessionId(): string | null | undefined;
  getPeer(): CtrlLink | null | undefined;
  onProgress(list: FileTransferProgress[]): void;
  onError(text: string): void;
  onDone(progress: FileTransferProgress): void;
  /** Sleep used by the drain wait (tests). */
  sleep?: (ms: number) => Promise<void>;
  now?: () => number;
}

/** A file of a batch that did not go out. */
export interface SendFailure {
  path: string;
  name: string;
  error: string;
}

const defaultSleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

/** The name the native side gives a file: the last component of its path. */
export const baseName = (path: string): string => path.replace(/\/+$/, '').split('/').pop() || path;

const RESUME_HEADER = 13;

/** Resume records answered for one transfer; a peer asking again and again is not answered. */
export const MAX_RESEND_ROUNDS = 8;

/** A row's error once its session ended before the file was sent. */
export const TX_SESSION_ENDED = '会话已结束，文件未发送完';

const isActive = (s: FileTxStatus) => s === 'waiting' || s === 'sending' || s === 'resending';

let keySeq = 0;

export class FileSender {
  /** Every row, by key, in insertion order. */
  private entries = new Map<string, Entry>();
  /** The entry registered on the native side for each id. */
  private current = new Map<string, Entry>();
  /**
   * One turn at a time per file name: a transfer holds it from its begin to the end of its first
   * pass, and a resume loop while it runs. Files of one name and size share an id, and the native
   * side keeps one file per id, so a second one waits for its turn.
   */
  private turns = new Map<string, Promise<void>>();
  private readonly sleep: (ms: number) => Promise<void>;
  private readonly now: () => number;

  constructor(private readonly o: FileSenderOptions) {
    this.sleep = o.sleep ?? defaultSleep;
    this.now = o.now ?? Date.now;
    for (const p of o.rows ?? []) {
      const entry = this.newEntry(p.path, p.name);
      entry.progress = { ...p, speedWindow: [] };
      entry.ended = true;
      this.entries.set(p.key, entry);
    }
  }

  /** The progress records, in insertion order. */
  list(): FileTransferProgress[] {
    return [...this.entries.values()].map((e) => ({ ...e.progress, speedWindow: [...e.progress.speedWindow] }));
  }

  /**
   * Sends one file. Failures before its transfer exists (no session, no channel, a begin the
   * native side refuses) are thrown; a refused begin also leaves its row "error".
   */
  async sendPath(path: string): Promise<void> {
    this.requireSessionId();
    this.requireOpenPeer();
    const name = baseName(path);
    const entry = this.newEntry(path, name);
    this.entries.set(entry.progress.key, entry);
    this.emit();
    await this.withTurn(name, async () => {
      if (entry.abort.signal.aborted) return;
      let begin;
      let sessionId: string;
      try {
        sessionId = this.requireSessionId();
        this.requireOpenPeer();
        begin = await fileSendBegin(sessionId, path);
      } catch (e) {
        if (entry.abort.signal.aborted) return;
        entry.progress.status = 'error';
        entry.progress.error = errorText(e);
        this.emit();
        throw e;
      }
      const { id, name: sentName, size, totalChunks } = begin;
      Object.assign(entry.progress, { id, name: sentName, size, totalChunks, startTime: this.now() });
      // The native side now holds this file under the id, whichever held it before.
      this.current.set(id, entry);
      if (entry.abort.signal.aborted) {
        // cancelled while its begin was under way
        await this.release(entry);
        return;
      }
      entry.progress.status = 'sending';
      this.emit();
      try {
        await this.sendWire(entry, base64ToBytes(begin.metaWireB64));
      } catch (e) {
        this.fail(entry, e);
        return;
      }
      await this.runLoop(entry, sessionId);
    });
  }

  /**
   * Sends the files one after another. A file that fails does not stop the rest; the failures
   * before a transfer existed are answered. A missing session or channel ends the batch (thrown).
   */
  async sendPaths(paths: string[]): Promise<SendFailure[]> {
    const failed: SendFailure[] = [];
    for (const path of paths) {
      this.requireSessionId();
      this.requireOpenPeer();
      try {
        await this.sendPath(path);
      } catch (e) {
        failed.push({ path, name: baseName(path), error: errorText(e) });
      }
    }
    return failed;
  }

  /**
   * A resume record from the peer (base64, or its bytes). Only the header is read before the
   * transfer is known: a record for no transfer in flight, or listing more indices than the
   * transfer has chunks, is dropped without decoding the rest.
   */
  async handleResumeRecord(record: string | Uint8Array): Promise<void> {
    const bytes = typeof record === 'string' ? base64ToBytes(record) : record;
    if (bytes.length < RESUME_HEADER || bytes[0] !== REC_RESUME) return;
    const entry = this.current.get(readU64Decimal(bytes, 1));
    if (!entry || entry.progress.status === 'cancelled') return;
    const p = entry.progress;
    if (entry.resumes >= MAX_RESEND_ROUNDS) {
      const first = entry.resumes++ === MAX_RESEND_ROUNDS;
      if (first) logFileError('resume', `resume refused: asked ${MAX_RESEND_ROUNDS} times already`, p.name);
      return;
    }
    const count = readU32(bytes, 9);
    if (count > p.totalChunks || bytes.length !== RESUME_HEADER + 4 * count) {
      const msg =
        count > p.totalChunks
          ? `resume lists ${count} indices, the transfer has ${p.totalChunks} chunks`
          : `resume of ${bytes.length} bytes for ${count} indices`;
      logFileError('resume', msg, p.name);
      console.debug('[file-tx]', msg);
      return;
    }
    const parsed = await parseFileResume(bytes);
    if (this.current.get(parsed.id) !== entry || entry.abort.signal.aborted) return;
    const sessionId = this.requireSessionId();
    this.requireOpenPeer();
    let added = 0;
    for (const idx of parsed.missing) {
      // Out of range: ignored. Not yet sent by the first pass, or already queued: it goes once.
      if (!(idx < p.totalChunks) || idx >= entry.nextFirst || entry.resendQueued.has(idx)) continue;
      entry.resendQueued.add(idx);
      entry.resend.push(idx);
      added++;
    }
    if (added > 0) entry.resumes++;
    if (entry.loop || entry.awaitingTurn || added === 0) return;
    entry.awaitingTurn = true;
    await this.withTurn(p.name, async () => {
      entry.awaitingTurn = false;
      if (this.current.get(p.id) !== entry || entry.abort.signal.aborted || !entry.resend.length) return;
      p.status = 'resending';
      this.emit();
      await this.runLoop(entry, sessionId);
    });
  }

  async cancel(key: string): Promise<void> {
    const entry = this.entries.get(key);
    if (!entry) return;
    // Not begun yet, or its begin under way: no loop is there to write its history.
    if (entry.progress.status === 'waiting' && !entry.abort.signal.aborted) this.history(entry.progress, 'cancelled');
    entry.abort.abort();
    await this.release(entry);
    entry.progress.status = 'cancelled';
    entry.progress.speed = 0;
    this.emit();
  }

  async clear(key: string): Promise<void> {
    const entry = this.entries.get(key);
    entry?.abort.abort();
    if (entry) await this.release(entry);
    this.entries.delete(key);
    this.emit();
  }

  /** Sends a failed or cancelled transfer again from its first chunk; false when refused. */
  async retry(key: string): Promise<boolean> {
    const entry = this.entries.get(key);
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
    await this.clear(key);
    await this.sendPath(entry.path);
    return true;
  }

  /** End of the session: stops every transfer; the rows of those under way say that they ended. */
  finishAll(): void {
    for (const e of this.entries.values()) {
      e.abort.abort();
      if (e.ended) continue;
      e.ended = true;
      const p = e.progress;
      if (!isActive(p.status)) continue;
      p.status = 'error';
      p.error = TX_SESSION_ENDED;
      p.speed = 0;
      this.history(p, 'error');
    }
    for (const id of this.current.keys()) void this.finish(id);
    this.current.clear();
    this.emit();
  }

  // ---- internals ----

  private newEntry(path: string, name: string): Entry {
    return {
      abort: new AbortController(),
      path,
      progress: {
        key: `tx${++keySeq}`,
        id: '',
        name,
        size: 0,
        totalChunks: 0,
        sentChunks: 0,
        resentChunks: 0,
        status: 'waiting',
        path,
        bytesSent: 0,
        startTime: this.now(),
        speed: 0,
        speedWindow: [],
      },
      nextFirst: 0,
      resend: [],
      resendQueued: new Set(),
      loop: null,
      awaitingTurn: false,
      sentOnce: false,
      ended: false,
      resumes: 0,
    };
  }

  /** Runs `work` when the previous turn of this name has ended; the turn ends with it. */
  private async withTurn(name: string, work: () => Promise<void>): Promise<void> {
    const before = this.turns.get(name) ?? Promise.resolve();
    let end!: () => void;
    const mine = new Promise<void>((r) => (end = r));
    const tail = before.then(() => mine);
    this.turns.set(name, tail);
    await before;
    try {
      await work();
    } finally {
      end();
      if (this.turns.get(name) === tail) this.turns.delete(name);
    }
  }

  /**
   * The one loop of a transfer: the first pass and whatever the peer asks for again, each index
   * once, then done after the last chunk.
   */
  private runLoop(entry: Entry, sessionId: string): Promise<void> {
    const run = (async () => {
      try {
        do {
          for (;;) {
            const p = entry.progress;
            let idx: number;
            let resent = false;
            if (entry.resend.length) {
              idx = entry.resend.shift()!;
              entry.resendQueued.delete(idx);
              resent = true;
            } else if (entry.nextFirst < p.totalChunks) {
              idx = entry.nextFirst;
            } else break;
            this.throwIfAborted(entry);
            const frame = await sealFileChunk(sessionId, p.id, idx);
            await this.sendWire(entry, frame);
            if (resent) p.resentChunks += 1;
            else p.sentChunks = entry.nextFirst = idx + 1;
            p.bytesSent += frame.byteLength;
            p.speed = this.calcSpeed(p);
            this.emit();
          }
          await this.sendDone(entry, sessionId);
          // asked for again while the done was on its way: those chunks, then done again
        } while (entry.resend.length);
        entry.loop = null;
        this.succeed(entry);
      } catch (e) {
        entry.loop = null;
        entry.resend = [];
        entry.resendQueued.clear();
        this.fail(entry, e);
      }
    })();
    entry.loop = run;
    return run;
  }

  /** Forgets the native registration when it is this entry's (another file may hold the id now). */
  private async release(entry: Entry): Promise<void> {
    const id = entry.progress.id;
    if (!id || this.current.get(id) !== entry) return;
    this.current.delete(id);
    await this.finish(id);
  }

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
    if (entry.ended) return;
    const p = entry.progress;
    p.status = 'sent';
    p.speed = 0;
    delete p.error;
    this.emit();
    if (entry.sentOnce) return;
    entry.sentOnce = true;
    this.o.onDone({ ...p });
    this.history(p, 'sent');
  }

  private fail(entry: Entry, e: unknown): void {
    if (entry.ended) return;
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

// Incoming FILE records: drives the native receive commands and keeps the received rows.
import {
  fileReceiveBegin,
  fileReceiveCancel,
  fileReceiveDone,
  fileReceiveMissing,
  type FileRxMissing,
} from '../../shared/platform/commands';
import { receiveFileChunk, sealFileRecord } from '../../shared/platform/frameCommands';
import { errorText } from '../../shared/lib/errorText';
import { addLocalMessage } from '../../shared/messages/localMessages';
import { base64ToBytes } from '../../shared/base64';
import { currentOwner } from '../../shared/auth/accountKeys';
import { noteReceivedFile } from '../../shared/files/receivedBy';
import type { ToastFn } from '../shared/sessionLink';
import { logFileError } from './fileLog';
import { shownName } from './fileNames';
import { CHUNK_SIZE, metaSizeProblem, parseMetaBody, readU32, readU64Decimal, REC_CHUNK, REC_DONE, REC_META } from './fileRecords';
import { resolveFileFolders, type FileFolders } from './inboxMode';
import { shownReceiveFailure, spaceShortfall } from './receiveFailure';

export interface FileReceiveRow {
  /** The row's own key, unique in the page (rows outlive the receiver of a link). */
  key: string;
  id: string;
  name: string;
  size: number;
  totalChunks: number;
  receivedChunks: number;
  status: 'receiving' | 'done' | 'error';
  savedPath?: string;
  /** Complete, but the move into the inbox failed: the native side keeps it for another try. */
  moveFailed?: boolean;
  error?: string;
}

export type RowsUpdate = (rows: FileReceiveRow[]) => FileReceiveRow[];

export interface FileReceiveContext {
  getSessionId(): string | null | undefined;
  /** Sends bytes on "ctrl"; false when it is not open. */
  sendFileWire?: (bytes: Uint8Array) => boolean;
  setFileRxRows(update: RowsUpdate): void;
  showToast: ToastFn;
  findRxName(id: string): string | undefined;
  resolveFolders?: () => Promise<FileFolders>;
  /** Settles once what earlier pages began is dropped; the first begin waits for it. */
  pageStarted?: () => Promise<void>;
}

export interface FileReceiver {
  /** One FILE plaintext (base64, or its bytes); records are handled in arrival order. */
  drive(plain: string | Uint8Array): Promise<void>;
  /** The session ends or its link is rebuilt: every transfer it registered is cancelled. */
  cancelAll(): Promise<void>;
  /** Tries the move of a complete file into the inbox again. */
  retryMove(id: string): Promise<void>;
  /** Forgets a received row; a kept file whose move failed is deleted. */
  clearRow(key: string): Promise<void>;
}

/** Received rows kept, the newest. */
export const MAX_RX_ROWS = 300;
/** A row's error once its session ended before the file was saved. */
export const RX_SESSION_ENDED = '会话已结束，文件未保存';
/** Resume requests for one transfer; a done still missing chunks after them ends it. */
export const MAX_RESUME_ROUNDS = 3;
/** A transfer that received nothing for this long gives way when a new one needs room. */
export const GIVE_WAY_IDLE_MS = 30_000;
/** A transfer that received nothing for this long is given up. */
export const ABANDON_IDLE_MS = 15 * 60_000;
export const IDLE_CHECK_MS = 60_000;
const ENDED = 'transfer ended: ';
const MAX_REFUSALS = 64;
const MAX_SAVED_IDS = 512;

export const resumeGivenUp = (n: number): string => `续传 ${MAX_RESUME_ROUNDS} 次后仍缺 ${n} 片，已放弃`;
export const gaveWay = (idleMs: number): string => `${Math.round(idleMs / 1000)} 秒未收到数据，已为新文件让出空间`;
export const abandoned = (idleMs: number): string => `${Math.round(idleMs / 60_000)} 分钟未收到数据，已放弃`;

/** A begin refused for want of a slot or of disk space, which an idle transfer holds. */
const wantsRoom = (msg: string) => msg.startsWith('limit: at most ') || msg.startsWith('limit: not enough free space');

let rowSeq = 0;

const lastKeyOf = (rows: FileReceiveRow[], id: string): string | undefined => {
  for (let i = rows.length - 1; i >= 0; i--) if (rows[i].id === id) return rows[i].key;
  return undefined;
};

/** Changes the newest row of the id (the transfer under way for it). */
const updateRow = (id: string, change: (r: FileReceiveRow) => FileReceiveRow): RowsUpdate => (rows) => {
  const key = lastKeyOf(rows, id);
  return key === undefined ? rows : rows.map((r) => (r.key === key ? change(r) : r));
};

const remember = <T>(m: Map<string, T>, id: string, v: T, max: number) => {
  m.delete(id);
  m.set(id, v);
  if (m.size > max) m.delete(m.keys().next().value as string);
};

/** A transfer begun on the native side and not yet saved, cancelled or ended. */
interface Transfer {
  lastRecordAt: number;
  resumeRounds: number;
  /** The most room it holds on the disk: every chunk whole. */
  maxBytes: number;
  /** Complete and kept after a failed move: it holds no slot and waits for the user. */
  kept?: boolean;
}

/** The driver of one session's incoming files. */
export function createFileReceiver(c: FileReceiveContext): FileReceiver {
  // The session's account: it received what this session saves.
  const owner = currentOwner();
  let chain: Promise<void> = Promise.resolve();
  let closed = false;
  const transfers = new Map<string, Transfer>();
  /** Why the native side refused a transfer's begin, by id, until its done record arrives. */
  const refusals = new Map<string, string>();
  /** Ids saved into the inbox (a repeated done of one changes nothing). */
  const saved = new Map<string, true>();
  /** Ids whose transfer ended here: their later records change nothing until a new meta. */
  const ended = new Map<string, true>();
  let idleTimer: ReturnType<typeof setInterval> | null = null;

  const put = (row: FileReceiveRow) =>
    c.setFileRxRows((rows) => [...rows.filter((x) => x.id !== row.id), row].slice(-MAX_RX_ROWS));

  const cancel = async (id: string) => {
    transfers.delete(id);
    try {
      await fileReceiveCancel(id);
    } catch {
      // gone already
    }
  };

  function failRow(id: string, msg: string, name: string | undefined, moveFailed = false): void {
    const t = transfers.get(id);
    if (t) t.kept = moveFailed;
    logFileError('receive', msg, name);
    const shown = shownReceiveFailure(msg);
    c.showToast(`文件接收失败: ${shown}`);
    c.setFileRxRows(updateRow(id, (r) => ({ ...r, status: 'error', error: shown, moveFailed })));
  }

  /** Ends a transfer this side gives up: the native side drops it, its row and one toast say why. */
  async function endTransfer(id: string, why: string, nativeGone = false): Promise<void> {
    remember(ended, id, true, MAX_SAVED_IDS);
    if (nativeGone) transfers.delete(id);
    else await cancel(id);
    failRow(id, why, c.findRxName(id));
  }

  const touch = (id: string) => {
    const t = transfers.get(id);
    if (t) t.lastRecordAt = Date.now();
    return t;
  };

  /** The transfers idle at least `minIdleMs`, but `except` and kept ones, with how long each is idle. */
  function idleOnes(minIdleMs: number, except: string): Array<[string, Transfer, number]> {
    const now = Date.now();
    const out: Array<[string, Transfer, number]> = [];
    for (const [id, t] of transfers) {
      const idle = now - t.lastRecordAt;
      if (id !== except && !t.kept && idle >= minIdleMs) out.push([id, t, idle]);
    }
    return out;
  }

  /** The transfer that has gone longest without a record, idle at least `minIdleMs`. */
  function longestIdle(minIdleMs: number, except: string): [string, number] | null {
    let found: [string, number] | null = null;
    for (const [id, , idle] of idleOnes(minIdleMs, except)) if (!found || idle > found[1]) found = [id, idle];
    return found;
  }

  /** An idle transfer to give way for a begin refused for room: none when all of them would not make room enough. */
  function givesWay(refusal: string, except: string): [string, number] | null {
    if (!wantsRoom(refusal)) return null;
    const short = spaceShortfall(refusal);
    const held = idleOnes(GIVE_WAY_IDLE_MS, except).reduce((n, [, t]) => n + t.maxBytes, 0);
    return short !== null && held < short ? null : longestIdle(GIVE_WAY_IDLE_MS, except);
  }

  function watchIdle(): void {
    if (idleTimer || closed) return;
    idleTimer = setInterval(() => void inOrder(dropAbandoned), IDLE_CHECK_MS);
  }

  async function dropAbandoned(): Promise<void> {
    if (closed) return;
    for (let idle = longestIdle(ABANDON_IDLE_MS, ''); idle; idle = longestIdle(ABANDON_IDLE_MS, '')) {
      await endTransfer(idle[0], abandoned(idle[1]));
    }
    if (![...transfers.values()].some((t) => !t.kept) && idleTimer) {
      clearInterval(idleTimer);
      idleTimer = null;
    }
  }

  /** The begin; refused for room, the longest idle transfer gives way and it is tried again. */
  async function begin(args: Parameters<typeof fileReceiveBegin>[0]): Promise<void> {
    for (;;) {
      try {
        await fileReceiveBegin(args);
        return;
      } catch (e) {
        const idle = givesWay(errorText(e), args.id);
        if (!idle) throw e;
        await endTransfer(idle[0], gaveWay(idle[1]));
      }
    }
  }

  async function onMeta(body: Uint8Array): Promise<void> {
    const meta = parseMetaBody(body);
    const row: FileReceiveRow = {
      key: `rx${++rowSeq}`,
      id: meta.id,
      name: meta.name,
      size: meta.size,
      totalChunks: meta.totalChunks,
      receivedChunks: 0,
      status: 'receiving',
    };
    refusals.delete(meta.id);
    saved.delete(meta.id);
    ended.delete(meta.id);
    // The same id again: the native side starts that transfer over.
    const again = transfers.has(meta.id);
    try {
      const problem = metaSizeProblem(meta);
      if (problem) throw new Error(problem);
      const { tempDir, inboxDir } = await (c.resolveFolders ?? resolveFileFolders)();
      await c.pageStarted?.();
      await begin({
        id: meta.id,
        name: meta.name,
        totalChunks: meta.totalChunks,
        tempDir,
        inboxDir,
        ...(meta.sizeGiven ? { size: meta.size } : {}),
      });
    } catch (e) {
      const msg = errorText(e);
      // Kept for the done record, which then shows why the file did not arrive.
      remember(refusals, meta.id, msg, MAX_REFUSALS);
      // what the earlier send of the id left is of no use now
      if (again) await cancel(meta.id);
      put({ ...row, status: 'error', error: shownReceiveFailure(msg) });
      throw e;
    }
    if (closed) {
      // the session ended while the begin was under way
      await cancel(meta.id);
      return;
    }
    transfers.set(meta.id, { lastRecordAt: Date.now(), resumeRounds: 0, maxBytes: meta.totalChunks * CHUNK_SIZE });
    watchIdle();
    put(row);
  }

  async function onChunk(body: Uint8Array): Promise<void> {
    if (body.length < 12) return;
    const id = readU64Decimal(body, 0);
    // Refused or ended here: nothing of it is stored (its done record says why). Saved, or
    // complete and kept: a chunk again changes nothing.
    if (ended.has(id) || refusals.has(id) || (saved.has(id) && !transfers.has(id)) || transfers.get(id)?.kept) return;
    touch(id);
    const idx = readU32(body, 8);
    let count: number;
    try {
      count = await receiveFileChunk(id, idx, body.subarray(12));
    } catch (e) {
      const msg = errorText(e);
      // A cause that every later chunk would meet: the native side has dropped the transfer.
      if (!msg.startsWith(ENDED) || closed || !transfers.has(id)) throw e;
      await endTransfer(id, msg.slice(ENDED.length), true);
      return;
    }
    if (closed) return; // cancelAll has marked the row
    c.setFileRxRows(updateRow(id, (r) => ({ ...r, receivedChunks: count, status: 'receiving' })));
  }

  /** done, and on success the row, the toast and the message; the failure otherwise. */
  async function finishSave(id: string, name: string | undefined): Promise<unknown> {
    try {
      const path = await fileReceiveDone(id);
      noteReceivedFile(path, owner);
      transfers.delete(id);
      remember(saved, id, true, MAX_SAVED_IDS);
      c.setFileRxRows(updateRow(id, (r) => ({ ...r, savedPath: path, status: 'done', error: undefined, moveFailed: false })));
      c.showToast(`文件已接收: ${id}`);
      const shown = shownName(path);
      addLocalMessage('file', '文件接收完成', name ? `${shownName(name)} → ${shown}` : `保存路径: ${shown}`, owner);
      return null;
    } catch (e) {
      return e ?? new Error('done failed');
    }
  }

  async function onDone(body: Uint8Array): Promise<void> {
    if (body.length < 8) return;
    const id = readU64Decimal(body, 0);
    if (ended.has(id) || (saved.has(id) && !transfers.has(id))) {
      console.debug('[file-rx]', `done again for ${id}: ${ended.has(id) ? 'its transfer ended' : 'already saved'}`);
      return;
    }
    const transfer = touch(id);
    const name = c.findRxName(id);
    const refused = refusals.get(id);
    refusals.delete(id);
    const doneError = await finishSave(id, name);
    if (doneError === null || closed) return;
    const doneMsg = errorText(doneError);
    if (doneMsg.startsWith('already saving:')) {
      console.debug('[file-rx]', doneMsg);
      return;
    }
    // No meta announced it: a record of no transfer, logged like a malformed one.
    if (!transfer && refused === undefined) throw doneError;
    let missing: FileRxMissing;
    try {
      missing = await fileReceiveMissing(id);
    } catch {
      // Not registered (its begin was refused, or it is finished): the file cannot complete.
      transfers.delete(id);
      failRow(id, refused ?? doneMsg, name);
      return;
    }
    if (missing.missing.length === 0) {
      // Complete, yet not in the inbox (the move failed): the native side keeps it for a retry.
      failRow(id, doneMsg, name, true);
      return;
    }
    const n = missing.missing.length;
    if (transfer && ++transfer.resumeRounds > MAX_RESUME_ROUNDS) {
      await endTransfer(id, resumeGivenUp(n));
      return;
    }
    logFileError('resume', `缺 ${n} 片，请求续传`, name);
    c.showToast(`文件缺 ${n} 片，请求续传…`);
    const sessionId = c.getSessionId();
    if (!sessionId || !c.sendFileWire) return;
    try {
      const frame = await sealFileRecord(sessionId, missing.resumePlainB64);
      if (!c.sendFileWire(frame)) throw new Error('DataChannel closed');
    } catch (e) {
      const msg = errorText(e);
      logFileError('resume', msg, name);
      c.showToast(`文件续传失败: ${msg}`);
    }
  }

  async function handleRecord(plain: string | Uint8Array): Promise<void> {
    if (closed) return;
    try {
      const rec = typeof plain === 'string' ? base64ToBytes(plain) : plain;
      if (rec.length === 0) return;
      const body = rec.subarray(1);
      if (rec[0] === REC_META) await onMeta(body);
      else if (rec[0] === REC_CHUNK) await onChunk(body);
      else if (rec[0] === REC_DONE) await onDone(body);
    } catch (e) {
      const msg = errorText(e);
      logFileError('receive', msg);
      console.debug('[file-rx]', msg);
    }
  }

  /** Runs after the records handed over before it. */
  const inOrder = (work: () => Promise<void>): Promise<void> => {
    const run = chain.then(work);
    chain = run.catch(() => {});
    return run;
  };

  return {
    drive: (plain) => inOrder(() => handleRecord(plain)),
    async cancelAll() {
      closed = true;
      if (idleTimer) clearInterval(idleTimer);
      idleTimer = null;
      const ids = new Set(transfers.keys());
      await Promise.all([...ids].map(cancel));
      // A file kept for a move retry is deleted too: its row offers no retry.
      const over = (r: FileReceiveRow) => r.status === 'receiving' || (r.moveFailed && ids.has(r.id));
      c.setFileRxRows((rows) =>
        rows.map((r) => (over(r) ? { ...r, status: 'error', error: RX_SESSION_ENDED, moveFailed: false } : r)),
      );
    },
    retryMove: (id) =>
      inOrder(async () => {
        if (closed) return;
        const name = c.findRxName(id);
        const e = await finishSave(id, name);
        if (e === null || closed) return;
        const msg = errorText(e);
        const gone = msg.startsWith('file not registered');
        if (gone) transfers.delete(id);
        failRow(id, msg, name, !gone);
      }),
    async clearRow(key) {
      let row: FileReceiveRow | undefined;
      c.setFileRxRows((rows) => {
        row = rows.find((r) => r.key === key);
        return rows.filter((r) => r.key !== key);
      });
      if (row?.moveFailed && transfers.has(row.id)) await cancel(row.id);
    },
  };
}

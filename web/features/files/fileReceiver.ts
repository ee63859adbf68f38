// Incoming FILE records: drives the native receive commands and keeps the received rows.
import {
  fileReceiveBegin,
  fileReceiveDone,
  fileReceiveMissing,
  type FileRxMissing,
} from '../../shared/platform/commands';
import { receiveFileChunk, sealFileRecord } from '../../shared/platform/frameCommands';
import { errorText } from '../../shared/lib/errorText';
import { addLocalMessage } from '../../shared/messages/localMessages';
import { base64ToBytes } from '../../shared/base64';
import type { ToastFn } from '../shared/sessionLink';
import { logFileError } from './fileLog';
import { parseMetaBody, readU32, readU64Decimal, REC_CHUNK, REC_DONE, REC_META } from './fileRecords';
import { resolveFileFolders, type FileFolders } from './inboxMode';

export interface FileReceiveRow {
  id: string;
  name: string;
  size: number;
  totalChunks: number;
  receivedChunks: number;
  status: 'receiving' | 'done' | 'error';
  savedPath?: string;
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
}

const updateRow = (id: string, change: (r: FileReceiveRow) => FileReceiveRow): RowsUpdate => (rows) =>
  rows.map((r) => (r.id === id ? change(r) : r));

/** Why the native side refused a transfer's begin, by id, until its done record arrives. */
type Refusals = Map<string, string>;
const MAX_REFUSALS = 64;

/**
 * The driver for one session. Records are handled in arrival order, so a chunk never
 * reaches the native side before the begin of its transfer.
 */
export function createFileReceiver(c: FileReceiveContext): (plain: string | Uint8Array) => Promise<void> {
  let chain: Promise<void> = Promise.resolve();
  const refusals: Refusals = new Map();
  return (plain) => {
    const run = chain.then(() => handleRecord(plain, c, refusals));
    chain = run.catch(() => {});
    return run;
  };
}

async function handleRecord(plain: string | Uint8Array, c: FileReceiveContext, refusals: Refusals): Promise<void> {
  try {
    const rec = typeof plain === 'string' ? base64ToBytes(plain) : plain;
    if (rec.length === 0) return;
    const body = rec.subarray(1);
    if (rec[0] === REC_META) await onMeta(body, c, refusals);
    else if (rec[0] === REC_CHUNK) await onChunk(body, c);
    else if (rec[0] === REC_DONE) await onDone(body, c, refusals);
  } catch (e) {
    const msg = errorText(e);
    logFileError('receive', msg);
    console.debug('[file-rx]', msg);
  }
}

async function onMeta(body: Uint8Array, c: FileReceiveContext, refusals: Refusals): Promise<void> {
  const meta = parseMetaBody(body);
  const row: FileReceiveRow = {
    id: meta.id,
    name: meta.name,
    size: meta.size,
    totalChunks: meta.totalChunks,
    receivedChunks: 0,
    status: 'receiving',
  };
  const put = (r: FileReceiveRow) => c.setFileRxRows((rows) => [...rows.filter((x) => x.id !== meta.id), r]);
  refusals.delete(meta.id);
  try {
    const { tempDir, inboxDir } = await (c.resolveFolders ?? resolveFileFolders)();
    await fileReceiveBegin({ id: meta.id, name: meta.name, totalChunks: meta.totalChunks, tempDir, inboxDir });
  } catch (e) {
    // Kept for the done record, which then shows why the file did not arrive.
    refusals.set(meta.id, errorText(e));
    if (refusals.size > MAX_REFUSALS) refusals.delete(refusals.keys().next().value as string);
    put({ ...row, status: 'error' });
    throw e;
  }
  put(row);
}

async function onChunk(body: Uint8Array, c: FileReceiveContext): Promise<void> {
  if (body.length < 12) return;
  const id = readU64Decimal(body, 0);
  const idx = readU32(body, 8);
  const count = await receiveFileChunk(id, idx, body.subarray(12));
  c.setFileRxRows(updateRow(id, (r) => ({ ...r, receivedChunks: count, status: 'receiving' })));
}

async function onDone(body: Uint8Array, c: FileReceiveContext, refusals: Refusals): Promise<void> {
  if (body.length < 8) return;
  const id = readU64Decimal(body, 0);
  const name = c.findRxName(id);
  const refused = refusals.get(id);
  refusals.delete(id);
  const fail = (msg: string) => {
    logFileError('receive', msg, name);
    c.showToast(`文件接收失败: ${msg}`);
    c.setFileRxRows(updateRow(id, (r) => ({ ...r, status: 'error' })));
  };
  let doneError: unknown;
  try {
    const path = await fileReceiveDone(id);
    c.setFileRxRows(updateRow(id, (r) => ({ ...r, savedPath: path, status: 'done' })));
    c.showToast(`文件已接收: ${id}`);
    addLocalMessage('file', '文件接收完成', name ? `${name} → ${path}` : `保存路径: ${path}`);
    return;
  } catch (e) {
    doneError = e;
  }
  let missing: FileRxMissing;
  try {
    missing = await fileReceiveMissing(id);
  } catch {
    // Not registered (its begin was refused, or it is finished): the file cannot complete.
    fail(refused ?? errorText(doneError));
    return;
  }
  if (missing.missing.length === 0) {
    // Complete, yet not in the inbox (the move failed): the native side keeps the part file.
    fail(errorText(doneError));
    return;
  }
  const n = missing.missing.length;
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

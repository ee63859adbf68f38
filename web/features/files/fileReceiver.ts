// Incoming FILE records: drives the native receive commands and keeps the received rows.
import { invoke } from '../../app/bridge';
import { errorText } from '../../app/lib/errorText';
import { addLocalMessage } from '../../app/messages/localMessages';
import { base64ToBytes, bytesToBase64 } from '../shared/base64';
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

interface FileRxMissing {
  id: string;
  missing: number[];
  resumePlainB64: string;
}

const updateRow = (id: string, change: (r: FileReceiveRow) => FileReceiveRow): RowsUpdate => (rows) =>
  rows.map((r) => (r.id === id ? change(r) : r));

/**
 * The driver for one session. Records are handled in arrival order, so a chunk never
 * reaches the native side before the begin of its transfer.
 */
export function createFileReceiver(c: FileReceiveContext): (plain: string | Uint8Array) => Promise<void> {
  let chain: Promise<void> = Promise.resolve();
  return (plain) => {
    const plainB64 = typeof plain === 'string' ? plain : bytesToBase64(plain);
    const run = chain.then(() => handleRecord(plainB64, c));
    chain = run.catch(() => {});
    return run;
  };
}

async function handleRecord(plainB64: string, c: FileReceiveContext): Promise<void> {
  try {
    const rec = base64ToBytes(plainB64);
    if (rec.length === 0) return;
    const body = rec.subarray(1);
    if (rec[0] === REC_META) await onMeta(body, c);
    else if (rec[0] === REC_CHUNK) await onChunk(body, c);
    else if (rec[0] === REC_DONE) await onDone(body, c);
  } catch (e) {
    const msg = errorText(e);
    logFileError('receive', msg);
    console.debug('[file-rx]', msg);
  }
}

async function onMeta(body: Uint8Array, c: FileReceiveContext): Promise<void> {
  const meta = parseMetaBody(body);
  const { tempDir, inboxDir } = await (c.resolveFolders ?? resolveFileFolders)();
  await invoke('file_receive_begin', {
    args: { id: meta.id, name: meta.name, totalChunks: meta.totalChunks, tempDir, inboxDir },
  });
  const row: FileReceiveRow = {
    id: meta.id,
    name: meta.name,
    size: meta.size,
    totalChunks: meta.totalChunks,
    receivedChunks: 0,
    status: 'receiving',
  };
  c.setFileRxRows((rows) => [...rows.filter((r) => r.id !== meta.id), row]);
}

async function onChunk(body: Uint8Array, c: FileReceiveContext): Promise<void> {
  if (body.length < 12) return;
  const id = readU64Decimal(body, 0);
  const idx = readU32(body, 8);
  const data = Array.from(body.subarray(12));
  const count = await invoke<number>('file_receive_chunk', { args: { id, idx, data } });
  c.setFileRxRows(updateRow(id, (r) => ({ ...r, receivedChunks: count, status: 'receiving' })));
}

async function onDone(body: Uint8Array, c: FileReceiveContext): Promise<void> {
  if (body.length < 8) return;
  const id = readU64Decimal(body, 0);
  const name = c.findRxName(id);
  let doneError: unknown;
  try {
    const path = await invoke<string>('file_receive_done', { args: { id } });
    c.setFileRxRows(updateRow(id, (r) => ({ ...r, savedPath: path, status: 'done' })));
    c.showToast(`文件已接收: ${id}`);
    addLocalMessage('file', '文件接收完成', name ? `${name} → ${path}` : `保存路径: ${path}`);
    return;
  } catch (e) {
    doneError = e;
  }
  let missing: FileRxMissing;
  try {
    missing = await invoke<FileRxMissing>('file_receive_missing', { args: { id } });
  } catch (e) {
    // Not registered (its begin failed, or it is finished): the file cannot complete.
    c.setFileRxRows(updateRow(id, (r) => ({ ...r, status: 'error' })));
    throw e;
  }
  if (missing.missing.length === 0) {
    const msg = errorText(doneError);
    logFileError('receive', msg, name);
    c.showToast(`文件接收失败: ${msg}`);
    c.setFileRxRows(updateRow(id, (r) => ({ ...r, status: 'error' })));
    return;
  }
  const n = missing.missing.length;
  logFileError('resume', `缺 ${n} 片，请求续传`, name);
  c.showToast(`文件缺 ${n} 片，请求续传…`);
  const sessionId = c.getSessionId();
  if (!sessionId || !c.sendFileWire) return;
  try {
    const frame = await invoke<string>('file_encrypt_plain', { args: { sessionId, plainB64: missing.resumePlainB64 } });
    if (!c.sendFileWire(base64ToBytes(frame))) throw new Error('DataChannel closed');
  } catch (e) {
    const msg = errorText(e);
    logFileError('resume', msg, name);
    c.showToast(`文件续传失败: ${msg}`);
  }
}

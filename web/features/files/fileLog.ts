// The local history of sent files and the log of receive errors.
import { readJson, removeKey, writeJson } from '../../app/lib/storage';

export const HISTORY_KEY = 'fileTransferHistory';
export const ERROR_LOG_KEY = 'mobile:file-error-log';
export const HISTORY_MAX = 50;
export const ERROR_LOG_MAX = 40;

export interface TransferHistoryEntry {
  id: string;
  name: string;
  size: number;
  direction: 'send' | 'receive';
  timestamp: number;
  status: 'sent' | 'cancelled' | 'error';
}

/** Oldest first, the last 50. */
export function readTransferHistory(): TransferHistoryEntry[] {
  const raw = readJson(HISTORY_KEY);
  return Array.isArray(raw) ? (raw as TransferHistoryEntry[]).filter((e) => e && typeof e === 'object').slice(-HISTORY_MAX) : [];
}

export function appendTransferHistory(entry: TransferHistoryEntry): void {
  writeJson(HISTORY_KEY, [...readTransferHistory(), entry].slice(-HISTORY_MAX));
}

export function clearTransferHistory(): void {
  removeKey(HISTORY_KEY);
}

export type FileErrorPhase = 'send' | 'receive' | 'resume' | 'open';

export interface FileErrorLogEntry {
  ts: number;
  phase: FileErrorPhase | string;
  message: string;
  fileName?: string;
}

/** Newest first, at most 40 well-formed entries. */
export function readFileErrorLog(): FileErrorLogEntry[] {
  const raw = readJson(ERROR_LOG_KEY);
  if (!Array.isArray(raw)) return [];
  return (raw as FileErrorLogEntry[])
    .filter((e) => e && typeof e === 'object' && typeof e.ts === 'number' && typeof e.message === 'string')
    .slice(0, ERROR_LOG_MAX);
}

export function logFileError(phase: FileErrorPhase | string, message: string, fileName?: string): void {
  const entry: FileErrorLogEntry = {
    ts: Date.now(),
    phase,
    message: message.slice(0, 500),
    ...(fileName !== undefined ? { fileName: fileName.slice(0, 200) } : {}),
  };
  writeJson(ERROR_LOG_KEY, [entry, ...readFileErrorLog()].slice(0, ERROR_LOG_MAX));
}

export function clearFileErrorLog(): void {
  removeKey(ERROR_LOG_KEY);
}

const PHASE_LABELS: Record<string, string> = { send: '发送', receive: '接收', resume: '续传', open: '打开' };
export const fileErrorPhaseLabel = (phase: string): string => PHASE_LABELS[phase] ?? '其他';

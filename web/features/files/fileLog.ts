// The local history of sent files and the log of receive errors.
import { ownKey } from '../../shared/auth/accountKeys';
import { readJson, removeKey, writeJson } from '../../shared/lib/storage';
import { FILE_ERROR_LOG_KEY, MAX_FILE_ERRORS, prependFileError, type FileErrorLogEntry } from '../../shared/settings/fileErrorLog';

/** Each account's history (names of the files it sent) is its own entry under this base. */
export const HISTORY_KEY = 'fileTransferHistory';
export const ERROR_LOG_KEY = FILE_ERROR_LOG_KEY;
export const HISTORY_MAX = 50;
export const ERROR_LOG_MAX = MAX_FILE_ERRORS;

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
  const raw = readJson(ownKey(HISTORY_KEY));
  return Array.isArray(raw) ? (raw as TransferHistoryEntry[]).filter((e) => e && typeof e === 'object').slice(-HISTORY_MAX) : [];
}

export function appendTransferHistory(entry: TransferHistoryEntry): void {
  writeJson(ownKey(HISTORY_KEY), [...readTransferHistory(), entry].slice(-HISTORY_MAX));
}

export function clearTransferHistory(): void {
  removeKey(ownKey(HISTORY_KEY));
}

export type FileErrorPhase = 'send' | 'receive' | 'resume' | 'open';

// The settings page reads and clears the same log.
export { clearFileErrorLog, fileErrorPhaseLabel, readFileErrorLog, type FileErrorLogEntry } from '../../shared/settings/fileErrorLog';

/** Prepends an entry (message cut to 500 characters, file name to 200); keeps the newest 40. */
export function logFileError(phase: FileErrorPhase | string, message: string, fileName?: string): void {
  const entry: FileErrorLogEntry = {
    ts: Date.now(),
    phase,
    message: message.slice(0, 500),
    ...(fileName !== undefined ? { fileName: fileName.slice(0, 200) } : {}),
  };
  prependFileError(entry);
}

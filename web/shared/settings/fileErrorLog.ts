// The transfer error log and the inbox-mode writer, as the settings page shows and sets them.
import { ownKey } from '../auth/accountKeys';
import { shownText } from '../lib/shownText';
import { readJson, writeJson, writeText } from '../lib/storage';
import { FILE_INBOX_MODE_KEY, type FileInboxMode } from './settings';

/** Each account's log (file names of its transfers) is its own entry under this base. */
export const FILE_ERROR_LOG_KEY = 'mobile:file-error-log';
export const MAX_FILE_ERRORS = 40;

export interface FileErrorLogEntry {
  ts: number;
  phase: string;
  message: string;
  fileName?: string;
}

/** The newest 40, names and messages (which may hold the peer's names) as the page shows them. */
export function readFileErrorLog(): FileErrorLogEntry[] {
  const raw = readJson(ownKey(FILE_ERROR_LOG_KEY));
  if (!Array.isArray(raw)) return [];
  return raw
    .filter((e): e is FileErrorLogEntry => !!e && typeof e === 'object' && typeof e.ts === 'number' && typeof e.message === 'string')
    .slice(0, MAX_FILE_ERRORS)
    .map((e) => ({
      ...e,
      message: shownText(e.message),
      ...(typeof e.fileName === 'string' ? { fileName: shownText(e.fileName) } : {}),
    }));
}

export const clearFileErrorLog = (): void => writeJson(ownKey(FILE_ERROR_LOG_KEY), []);

/** Prepends an entry and keeps the newest 40. */
export function prependFileError(entry: FileErrorLogEntry): void {
  writeJson(ownKey(FILE_ERROR_LOG_KEY), [entry, ...readFileErrorLog()].slice(0, MAX_FILE_ERRORS));
}

const PHASES: Record<string, string> = { send: '发送', receive: '接收', resume: '续传', open: '打开' };
export const fileErrorPhaseLabel = (phase: string): string => (Object.hasOwn(PHASES, phase) ? PHASES[phase] : '其他');

export const writeFileInboxMode = (mode: FileInboxMode): void => writeText(FILE_INBOX_MODE_KEY, mode);
export const inboxModeText = (mode: FileInboxMode): string => (mode === 'appdata' ? 'AppData/Telvane-Inbox' : '本机收件箱（优先）');

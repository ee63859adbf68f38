// The received-files list: the native listing, hidden entries, search, order and day groups.
import type { ReceivedFile } from '../../shared/platform/commands';
import { ownKey } from '../../shared/auth/accountKeys';
import { readJson, writeJson } from '../../shared/lib/storage';

/** Each account hides its own paths, in its own entry under this base. */
export const HIDDEN_FILES_KEY = 'mobile:received-files:hidden';
/** Bound of the hidden list: the oldest paths are forgotten first. */
export const MAX_HIDDEN = 500;

export type { ReceivedFile };
export { listReceivedFiles } from '../../shared/platform/commands';

export type FileOrder = 'newest' | 'oldest' | 'name' | 'size';

export function readHiddenPaths(): string[] {
  const raw = readJson(ownKey(HIDDEN_FILES_KEY));
  return Array.isArray(raw) ? raw.filter((p): p is string => typeof p === 'string') : [];
}

export function hidePath(path: string): string[] {
  const list = [...readHiddenPaths().filter((p) => p !== path), path].slice(-MAX_HIDDEN);
  writeJson(ownKey(HIDDEN_FILES_KEY), list);
  return list;
}

const ext = (name: string): string => {
  const i = name.lastIndexOf('.');
  return i > 0 ? name.slice(i + 1).toLowerCase() : '';
};

const KINDS: Array<[string, string[]]> = [
  ['📷', ['jpg', 'jpeg', 'png', 'gif', 'webp', 'bmp', 'svg', 'ico', 'tif', 'tiff']],
  ['🎵', ['mp3', 'wav', 'ogg', 'flac', 'aac', 'm4a', 'wma', 'opus']],
  ['🎬', ['mp4', 'avi', 'mov', 'mkv', 'webm', 'flv', 'wmv', 'm4v']],
  ['📄', ['pdf', 'doc', 'docx', 'xls', 'xlsx', 'ppt', 'pptx', 'txt', 'md', 'csv', 'json', 'xml', 'htm', 'html', 'css', 'js', 'ts', 'log', 'rtf']],
];

export function fileIcon(name: string): string {
  const e = ext(name);
  return KINDS.find(([, list]) => list.includes(e))?.[0] ?? '📦';
}

export const hasThumbnail = (name: string): boolean => ['jpg', 'jpeg', 'png', 'gif', 'webp'].includes(ext(name));

export function formatSize(n: number): string {
  if (n < 1024) return `${n} B`;
  if (n < 1024 ** 2) return `${(n / 1024).toFixed(1)} KB`;
  if (n < 1024 ** 3) return `${(n / 1024 ** 2).toFixed(1)} MB`;
  return `${(n / 1024 ** 3).toFixed(2)} GB`;
}

const pad = (n: number) => String(n).padStart(2, '0');
export const localDateKey = (d: Date): string => `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;

export interface FileGroup {
  key: string;
  heading: string;
  files: ReceivedFile[];
}

export const UNKNOWN_TIME = '未知时间';

/** Groups by the local calendar day, newest day first, unknown times last. */
export function groupByDay(files: ReceivedFile[], now = new Date()): FileGroup[] {
  const today = localDateKey(now);
  const yesterday = localDateKey(new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1));
  const groups = new Map<string, ReceivedFile[]>();
  for (const f of files) {
    const key = f.mtimeMs > 0 ? localDateKey(new Date(f.mtimeMs)) : UNKNOWN_TIME;
    groups.set(key, [...(groups.get(key) ?? []), f]);
  }
  const keys = [...groups.keys()].filter((k) => k !== UNKNOWN_TIME).sort((a, b) => (a < b ? 1 : -1));
  if (groups.has(UNKNOWN_TIME)) keys.push(UNKNOWN_TIME);
  return keys.map((key) => ({
    key,
    heading: key === UNKNOWN_TIME ? key : `${key === today ? '今天' : key === yesterday ? '昨天' : '更早'} (${key})`,
    files: groups.get(key)!,
  }));
}

const collator = new Intl.Collator('zh-Hans');
const ORDERS: Record<FileOrder, (a: ReceivedFile, b: ReceivedFile) => number> = {
  newest: (a, b) => b.mtimeMs - a.mtimeMs,
  oldest: (a, b) => a.mtimeMs - b.mtimeMs,
  name: (a, b) => collator.compare(a.name, b.name),
  size: (a, b) => b.size - a.size,
};

export interface FileView {
  files: ReceivedFile[];
  hiddenCount: number;
}

/** What the list shows: hidden paths left out unless showing all, then the search and the order. */
export function viewFiles(all: ReceivedFile[], opts: { hidden: string[]; showAll: boolean; search: string; order: FileOrder }): FileView {
  const hidden = new Set(opts.hidden);
  const visible = opts.showAll ? all : all.filter((f) => !hidden.has(f.fullPath));
  const q = opts.search.trim().toLowerCase();
  const files = (q ? visible.filter((f) => f.name.toLowerCase().includes(q)) : visible).slice().sort(ORDERS[opts.order]);
  return { files, hiddenCount: opts.showAll ? 0 : all.length - visible.length };
}

// The session screen's file actions: picks and sends, folder batches, copy and view hints, row buttons.
import { errorText } from '../../shared/lib/errorText';
import { isAppleMobileUserAgent, isMobileUserAgent } from '../../shared/platform/plugins';
import type { ToastFn } from '../shared/sessionLink';
import type { RowsUpdate } from './fileReceiver';
import type { FileSender } from './fileSender';
import { describeFolderListing, listFolder, NO_FOLDER_PICKER, pickFile, pickFiles, pickFolder } from './pickers';

export interface FileActionContext {
  /** Data channel open and key exchange done. */
  ready(): boolean;
  ensureFileTx(): FileSender;
  setErr(text: string): void;
  showToast: ToastFn;
  setFileRxRows(update: RowsUpdate): void;
  userAgent?: string;
  /** The web view's clipboard (copy actions). */
  writeClipboard?: (text: string) => Promise<void>;
}

const ua = (c: FileActionContext) => c.userAgent ?? (typeof navigator === 'undefined' ? '' : navigator.userAgent);
const webClipboard = (text: string) => navigator.clipboard.writeText(text);

export const FOLDER_UNSUPPORTED_TOAST = '手机暂不支持「发送文件夹」，请用「批量发送」选多个文件';
export const FOLDER_MOBILE_TOAST = '手机请用「批量发送」选多个文件（文件夹选择暂不可用）';

export async function sendPickedFile(c: FileActionContext): Promise<void> {
  if (!c.ready()) return;
  try {
    const path = await pickFile();
    if (!path) return;
    await c.ensureFileTx().sendPath(path);
  } catch (e) {
    c.setErr(`file: ${errorText(e)}`);
  }
}

export async function sendPickedFiles(c: FileActionContext): Promise<void> {
  if (!c.ready()) return;
  try {
    const paths = await pickFiles();
    if (!paths.length) return;
    await c.ensureFileTx().sendPaths(paths);
  } catch (e) {
    c.setErr(`file batch: ${errorText(e)}`);
  }
}

export async function sendPickedFolder(c: FileActionContext): Promise<void> {
  if (!c.ready()) return;
  if (isMobileUserAgent(ua(c))) {
    c.showToast(FOLDER_MOBILE_TOAST);
    return;
  }
  try {
    const folder = await pickFolder();
    if (!folder) return;
    const listing = await listFolder(folder);
    if (!listing.files.length) {
      c.showToast('该文件夹内没有可发送的文件');
      return;
    }
    c.showToast(`开始发送 ${describeFolderListing(listing)}`);
    await c.ensureFileTx().sendPaths(listing.files.map((f) => f.path));
  } catch (e) {
    const msg = errorText(e);
    if (msg.includes(NO_FOLDER_PICKER) || /not implemented|folder picker|unsupported/i.test(msg)) {
      c.showToast(FOLDER_UNSUPPORTED_TOAST);
    } else {
      c.showToast(`文件夹发送失败：${msg.slice(0, 80)}`);
    }
  }
}

export async function onCopyPath(path: string, c: FileActionContext): Promise<void> {
  try {
    await (c.writeClipboard ?? webClipboard)(path);
    c.showToast('路径已复制，可在文件管理器中查找');
  } catch {
    // silent
  }
}

export function viewHintText(userAgent: string): string {
  return isAppleMobileUserAgent(userAgent)
    ? 'iOS：用「文件」App →「我的 iPhone」→ 查找 Telvane-Inbox 文件夹（或通过本 App 的 Documents 容器访问）'
    : 'Android：打开「文件」或「下载」文件夹 → Telvane-Inbox';
}

export async function onViewHint(path: string, c: FileActionContext): Promise<void> {
  const hint = viewHintText(ua(c));
  c.showToast(hint);
  try {
    await (c.writeClipboard ?? webClipboard)(`${path}\n\n${hint}`);
  } catch {
    // silent
  }
}

export async function onRetry(id: string, c: FileActionContext): Promise<void> {
  try {
    if (await c.ensureFileTx().retry(id)) c.showToast('已重新发送');
  } catch (e) {
    c.showToast(`重试失败: ${errorText(e)}`);
  }
}

export function onCancel(id: string, c: FileActionContext): void {
  void c.ensureFileTx().cancel(id);
}

/** A received row leaves the received rows; an outgoing one is cleared from the sender. */
export function onClear(id: string, received: boolean, c: FileActionContext): void {
  if (received) c.setFileRxRows((rows) => rows.filter((r) => r.id !== id));
  else void c.ensureFileTx().clear(id);
}

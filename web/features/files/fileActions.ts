// The session screen's file actions: picks and sends, folder batches, copy and view hints, row buttons.
import { errorText } from '../../shared/lib/errorText';
import { isAppleMobileUserAgent, isMobileUserAgent } from '../../shared/platform/plugins';
import type { ToastFn } from '../shared/sessionLink';
import type { FileReceiver, RowsUpdate } from './fileReceiver';
import type { FileSender, SendFailure } from './fileSender';
import { shownName } from './fileNames';
import { describeFolderListing, listFolder, NO_FOLDER_PICKER, pickFile, pickFiles, pickFolder } from './pickers';

export interface FileActionContext {
  /** Data channel open and key exchange done. */
  ready(): boolean;
  ensureFileTx(): FileSender;
  setErr(text: string): void;
  showToast: ToastFn;
  setFileRxRows(update: RowsUpdate): void;
  /** The session's receiver (retrying a failed move, clearing a received row). */
  ensureFileRx?: () => FileReceiver;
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
    reportFailures(await c.ensureFileTx().sendPaths(paths), c);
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
    reportFailures(await c.ensureFileTx().sendPaths(listing.files.map((f) => f.path)), c);
  } catch (e) {
    const msg = errorText(e);
    if (msg.includes(NO_FOLDER_PICKER) || /not implemented|folder picker|unsupported/i.test(msg)) {
      c.showToast(FOLDER_UNSUPPORTED_TOAST);
    } else {
      c.showToast(`文件夹发送失败：${msg.slice(0, 80)}`);
    }
  }
}

/** Files of a batch that did not go out: each is a failed row of the panel; the toast counts them. */
function reportFailures(failed: SendFailure[], c: FileActionContext): void {
  if (!failed.length) return;
  const first = failed[0];
  c.setErr(`file: ${shownName(first.name)}: ${first.error}`);
  c.showToast(failed.length === 1 ? `1 个文件发送失败：${shownName(first.name)}` : `${failed.length} 个文件发送失败，见文件面板`);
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

export async function onRetry(key: string, c: FileActionContext): Promise<void> {
  try {
    if (await c.ensureFileTx().retry(key)) c.showToast('已重新发送');
  } catch (e) {
    c.showToast(`重试失败: ${errorText(e)}`);
  }
}

/** A received file whose move into the inbox failed: the move again. */
export async function onRetryMove(id: string, c: FileActionContext): Promise<void> {
  await c.ensureFileRx?.().retryMove(id);
}

export function onCancel(key: string, c: FileActionContext): void {
  void c.ensureFileTx().cancel(key);
}

/** A received row leaves the received rows (a kept file whose move failed is deleted); an outgoing one is cleared from the sender. */
export function onClear(key: string, received: boolean, c: FileActionContext): void {
  if (!received) void c.ensureFileTx().clear(key);
  else if (c.ensureFileRx) void c.ensureFileRx().clearRow(key);
  else c.setFileRxRows((rows) => rows.filter((r) => r.key !== key));
}

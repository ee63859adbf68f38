// Images from the peer's clipboard: the card's record, saving and the inbox fallback.
import { currentOwner } from '../../shared/auth/accountKeys';
import { noteReceivedFile } from '../../shared/files/receivedBy';
import { screenshotSave } from '../../shared/platform/commands';
import { errorText } from '../../shared/lib/errorText';
import { base64ToBytes } from '../../shared/base64';
import { stampYmdHms } from '../shared/localTime';
import { resolveDirectory } from '../../shared/platform/plugins';
import { saveClipboardImage } from '../../shared/platform/frameCommands';
import { INBOX_FOLDER } from '../../shared/files/folders';
import type { ToastFn } from '../shared/sessionLink';
import { imageExtension } from './clipRecord';

export interface RemoteClipImage {
  fmt: string;
  b64: string;
  size: number;
  ts: number;
}

/**
 * Saves base64 bytes as "Telvane-Inbox/<name>" in the download directory, with the bounds of
 * received files and never over another file ("name (1).ext" when taken); answers the name it got.
 */
export async function writeToDownloadInbox(name: string, b64: string): Promise<string> {
  const owner = currentOwner();
  const base = await resolveDirectory('download');
  if (!base) throw new Error('download directory unavailable');
  const saved = await saveClipboardImage(`${base}/${INBOX_FOLDER}`, name, base64ToBytes(b64));
  noteReceivedFile(saved.path, owner);
  return saved.name;
}

export async function saveRemoteClipImage(image: RemoteClipImage, showToast: ToastFn): Promise<void> {
  const ext = imageExtension(image.fmt);
  const filename = `remote_clip_${stampYmdHms()}.${ext}`;
  try {
    const path = await screenshotSave(filename, image.b64);
    showToast(`图片已保存: ${path || filename}`);
    return;
  } catch {
    // fall back to the download inbox
  }
  try {
    const name = await writeToDownloadInbox(`remote_clip_${Date.now()}.${ext}`, image.b64);
    showToast(`图片已保存到 Download/${INBOX_FOLDER}/${name}`);
  } catch (e) {
    showToast(`保存失败: ${errorText(e)}`);
  }
}

/** Media type of the card's thumbnail. */
export function thumbnailMime(fmt: string): string {
  const f = fmt.toLowerCase();
  if (f === 'jpg' || f === 'jpeg') return 'image/jpeg';
  return f ? `image/${f}` : 'image/png';
}

/** The card's line: FORMAT · n KB. */
export function remoteClipLine(image: Pick<RemoteClipImage, 'fmt' | 'size'>): string {
  return `${(image.fmt || 'img').toUpperCase()} · ${Math.max(1, Math.round(image.size / 1024))} KB`;
}

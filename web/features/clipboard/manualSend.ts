// The toolbar's manual clipboard sends: the clipboard (text, else image) and a picked picture.
import { errorText } from '../../shared/lib/errorText';
import { readClipboardText } from '../../shared/platform/plugins';
import type { ToastFn } from '../shared/sessionLink';
import { clipHash, type ClipHashRef } from './clipHash';
import {
  encryptAndSendClipImageBytes,
  pickAndEncryptClipImage,
  readLocalClipboardImageBytes,
  type SendBytes,
} from './clipImage';
import { sendClipText } from './clipSend';

export interface ManualClipContext {
  /** "ctrl" open and key exchange done. */
  ready(): boolean;
  getSessionId(): string | null;
  send: SendBytes;
  hash: ClipHashRef;
  showToast: ToastFn;
  setErr(text: string): void;
}

export async function onSendClipboard(c: ManualClipContext): Promise<void> {
  const sessionId = c.getSessionId();
  if (!c.ready() || !sessionId) {
    c.showToast('会话未就绪');
    return;
  }
  let text: string | null = null;
  try {
    text = await readClipboardText();
  } catch {
    // no text: try the image
  }
  if (text != null && text.trim() !== '') {
    const h = clipHash(text);
    if (h === c.hash.current) {
      c.showToast('已是最近同步内容');
      return;
    }
    try {
      await sendClipText(sessionId, text, c.send);
    } catch (e) {
      // the clipboard holds text: sending it failed, there is no image to fall back to
      c.showToast(`发送剪贴板失败: ${errorText(e)}`);
      return;
    }
    c.hash.current = h;
    c.showToast('已发送文字剪贴板');
    return;
  }
  try {
    const bytes = await readLocalClipboardImageBytes();
    if (!bytes) {
      c.showToast('当前剪贴板为空');
      return;
    }
    const r = await encryptAndSendClipImageBytes({ sessionId, send: c.send, bytes, sourceName: 'clipboard.png' });
    if (!r.ok) c.showToast(`发送图片失败: ${r.reason}`);
    else c.showToast(`已发送剪贴板图片（${r.kb}KB）`);
  } catch (e) {
    c.setErr(`发送剪贴板失败: ${errorText(e)}`);
  }
}

export async function onSendClipImage(c: ManualClipContext): Promise<void> {
  const sessionId = c.getSessionId();
  if (!c.ready() || !sessionId) {
    c.showToast('会话未就绪');
    return;
  }
  const r = await pickAndEncryptClipImage({ sessionId, send: c.send });
  if (r.ok) c.showToast(`图片已发送（${r.kb} KB）`);
  else if (r.reason !== 'cancelled') c.showToast(`发图失败: ${r.reason}`);
}

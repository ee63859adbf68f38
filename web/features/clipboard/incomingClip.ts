// CLIP plaintexts from the peer: text into the phone's clipboard, images into the card.
import { bytesToBase64, base64ToBytes } from '../../shared/base64';
import { controlledBridge, writeClipboardPng, writeClipboardText } from '../../shared/platform/plugins';
import type { ToastFn } from '../shared/sessionLink';
import { clipHash, incomingImageHash, type ClipHashRef } from './clipHash';
import { imageExtension, parseClipRecord } from './clipRecord';
import { writeToDownloadInbox, type RemoteClipImage } from './remoteClipImage';

export interface IncomingClipContext {
  /** Clipboard sync is on. */
  enabled(): boolean;
  autoSaveImage(): boolean;
  hash: ClipHashRef;
  setRemoteImage(image: RemoteClipImage): void;
  showToast: ToastFn;
  writeText?: (text: string) => Promise<void>;
  writeImage?: (b64: string) => Promise<boolean>;
  saveImage?: (name: string, b64: string) => Promise<string>;
  log?: (...args: unknown[]) => void;
}

/** Writes a PNG into the phone's clipboard: the platform bridge, then the clipboard plugin. */
export async function writeClipboardImage(b64: string): Promise<boolean> {
  try {
    const write = controlledBridge()?.writeClipboardImagePngBase64;
    if (typeof write === 'function' && (await write(b64)) === true) return true;
  } catch {
    // try the plugin
  }
  try {
    await writeClipboardPng(b64);
    return true;
  } catch {
    return false;
  }
}

export async function handleIncomingClip(plainB64: string, c: IncomingClipContext): Promise<void> {
  if (!c.enabled()) return;
  try {
    const rec = parseClipRecord(base64ToBytes(plainB64));
    if (!rec) return;
    if (rec.kind === 'text') {
      const h = clipHash(rec.text);
      if (h === c.hash.current) return;
      await (c.writeText ?? writeClipboardText)(rec.text);
      c.hash.current = h;
      return;
    }
    const b64 = bytesToBase64(rec.bytes);
    const size = rec.bytes.length;
    const wrote = await (c.writeImage ?? writeClipboardImage)(b64);
    c.setRemoteImage({ fmt: rec.format || 'png', b64, size, ts: Date.now() });
    if (wrote) c.hash.current = incomingImageHash(size, b64);
    if (c.autoSaveImage()) {
      const name = `remote_clip_${Date.now()}.${imageExtension(rec.format)}`;
      try {
        const saved = await (c.saveImage ?? writeToDownloadInbox)(name, b64);
        c.showToast(`图片已自动保存 · ${saved || name}`);
      } catch {
        // silent
      }
    }
  } catch (e) {
    (c.log ?? console.warn)('[clip] handleIncomingClip error', e);
  }
}

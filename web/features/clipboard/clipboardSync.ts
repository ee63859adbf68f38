// The clipboard sync loop: polls the phone's clipboard and sends what changed.
import type { CtrlLink } from '../shared/sessionLink';
import { readClipboardText } from '../../shared/platform/plugins';
import { clipHash, localImageHash, type ClipHashRef } from './clipHash';
import { encryptAndSendClipImageBytes, readLocalClipboardImageBytes, type ClipImageResult, type SendBytes } from './clipImage';
import { sendClipText } from './clipSend';

/** Poll period while the page is visible and focused (ms). */
export const CLIP_POLL_MS = 600;
export const NATIVE_CLIPCHANGE_EVENT = 'telvane-native-clipchange';

export interface ClipSyncDeps {
  readText(): Promise<string | null>;
  sendText(sessionId: string, text: string, send: SendBytes): Promise<void>;
  readImage(): Promise<Uint8Array | null>;
  sendImage(o: { sessionId: string; send: SendBytes; bytes: Uint8Array; sourceName: string }): Promise<ClipImageResult>;
}

export const defaultClipSyncDeps: ClipSyncDeps = {
  readText: readClipboardText,
  sendText: sendClipText,
  readImage: readLocalClipboardImageBytes,
  sendImage: encryptAndSendClipImageBytes,
};

export interface ClipSyncOptions {
  getSessionId(): string | null;
  getPeer(): CtrlLink | null;
  isKexDone(): boolean;
  hash: ClipHashRef;
  pollMs?: number;
  deps?: ClipSyncDeps;
  win?: Window;
}

export interface ClipSync {
  /** One poll (the loop's own schedule calls it too). */
  poll(): Promise<void>;
  stop(): void;
}

/** Starts the loop; `stop` removes every listener and the interval. */
export function startClipboardSync(o: ClipSyncOptions): ClipSync {
  const deps = o.deps ?? defaultClipSyncDeps;
  const win = o.win ?? window;
  const doc = win.document;
  const pollMs = o.pollMs ?? CLIP_POLL_MS;
  let stopped = false;
  let busy = false;
  let timer: ReturnType<typeof setInterval> | null = null;

  const link = (): { sessionId: string; peer: CtrlLink } | null => {
    const peer = o.getPeer();
    const sessionId = o.getSessionId();
    if (!peer || !peer.isOpen || !o.isKexDone() || !sessionId) return null;
    return { sessionId, peer };
  };

  const poll = async (): Promise<void> => {
    if (stopped || busy) return;
    const l = link();
    if (!l) return;
    const send: SendBytes = (b) => !stopped && l.peer.send(b);
    try {
      const text = await deps.readText();
      // Another poll may have started sending while this one read.
      if (stopped || busy) return;
      if (text != null && text.trim() !== '') {
        const h = clipHash(text);
        if (h === o.hash.current) return;
        busy = true;
        try {
          await deps.sendText(l.sessionId, text, send);
          o.hash.current = h;
          return;
        } finally {
          busy = false;
        }
      }
    } catch {
      // read or text send failed: try the image
    }
    if (stopped || busy) return;
    let mine = false;
    try {
      const bytes = await deps.readImage();
      if (stopped || busy || !bytes || !o.getSessionId()) return;
      const h = localImageHash(bytes);
      if (h === o.hash.current) return;
      busy = mine = true;
      const r = await deps.sendImage({ sessionId: l.sessionId, send, bytes, sourceName: 'auto-clip.png' });
      if (r.ok) o.hash.current = h;
    } catch {
      // nothing sent
    } finally {
      // Only the poll that marked busy clears it.
      if (mine) busy = false;
    }
  };

  const visible = () => doc.visibilityState !== 'hidden';
  const tick = () => {
    if (visible() && doc.hasFocus()) void poll();
  };
  const stopInterval = () => {
    if (timer != null) clearInterval(timer);
    timer = null;
  };
  const restart = () => {
    if (stopped) return;
    stopInterval();
    timer = setInterval(tick, pollMs);
    void poll();
  };
  const onVisibility = () => (visible() ? restart() : stopInterval());
  const once = () => void poll();

  win.addEventListener('focus', restart);
  win.addEventListener('pageshow', restart);
  win.addEventListener('pointerdown', restart, { passive: true });
  win.addEventListener(NATIVE_CLIPCHANGE_EVENT, once);
  doc.addEventListener('visibilitychange', onVisibility);
  doc.addEventListener('clipboardchange', once);
  restart();

  return {
    poll,
    stop() {
      stopped = true;
      stopInterval();
      win.removeEventListener('focus', restart);
      win.removeEventListener('pageshow', restart);
      win.removeEventListener('pointerdown', restart);
      win.removeEventListener(NATIVE_CLIPCHANGE_EVENT, once);
      doc.removeEventListener('visibilitychange', onVisibility);
      doc.removeEventListener('clipboardchange', once);
    },
  };
}

// Clipboard sync, the remote clipboard image card and screenshots in the session screen.
import { useRef } from 'react';
import { readClipAutoSaveImage } from '../../shared/settings/settings';
import { defineSessionFeature } from '../../session/feature';
import { useProvideEntries, useSession, useSessionState } from '../../session/sessionContext';
import { selectReady } from '../../session/sessionStore';
import { captureScreenshot, type CapturableSink } from '../screenshot/screenshot';
import { clipHash, type ClipHashRef } from './clipHash';
import { encryptAndSendClipImageBytes, readLocalClipboardImageBytes } from './clipImage';
import { handleIncomingClip } from './incomingClip';
import { onSendClipboard, onSendClipImage, type ManualClipContext } from './manualSend';
import { RemoteClipImageCard } from './RemoteClipImageCard';
import { saveRemoteClipImage, type RemoteClipImage } from './remoteClipImage';
import { useClipboardSync } from './useClipboardSync';

declare module '../../session/sessionStore' {
  interface SessionFeatureState {
    remoteClipImage?: RemoteClipImage | null;
  }
}

declare module '../../session/sessionTypes' {
  interface SessionEntryPoints {
    onSendClipboard(): Promise<void>;
    onSendClipImage(): Promise<void>;
    /** The session's last clipboard hash (shared with the text paste). */
    lastClipHash(): ClipHashRef;
    /** Saves the main picture as a screenshot. */
    captureScreenshot(): void;
  }
}

function ClipboardHost() {
  const s = useSession();
  const hashRef = useRef<ClipHashRef>({ current: null });
  const autoClipboard = useSessionState((st) => st.privacy.clipboardSync);
  const ready = useSessionState(selectReady);
  const chState = useSessionState((st) => st.chState);
  const kexState = useSessionState((st) => st.kexState);
  useClipboardSync({
    autoClipboard,
    ready,
    chState,
    kexState,
    getSessionId: () => s.link.sessionId,
    getPeer: () => s.link.peer,
    lastClipHashRef: hashRef.current,
  });
  const toast = (t: string, ms?: number) => s.call('showToast', t, ms);
  const manual = (): ManualClipContext => ({
    ready: () => selectReady(s.store.getState()),
    getSessionId: () => s.link.sessionId,
    send: (b) => s.sendFrame(b),
    hash: hashRef.current,
    showToast: toast,
    setErr: (t) => s.setErr(t),
  });
  useProvideEntries({
    handleIncomingClip: (plainB64) =>
      handleIncomingClip(plainB64, {
        enabled: () => s.store.getState().privacy.clipboardSync,
        autoSaveImage: readClipAutoSaveImage,
        hash: hashRef.current,
        setRemoteImage: (image) => {
          s.store.setState({ remoteClipImage: image });
          s.setLayer('remoteImage', true);
        },
        showToast: toast,
      }),
    onSendClipboard: () => onSendClipboard(manual()),
    onSendClipImage: () => onSendClipImage(manual()),
    lastClipHash: () => hashRef.current,
    // The paste quick action and the text paste of the input feature.
    noteClipboardSent: (text: string) => void (hashRef.current.current = clipHash(text)),
    readLocalClipboardImageBytes,
    sendClipboardImageBytes: async (png: Uint8Array) => {
      const sessionId = s.link.sessionId;
      if (!sessionId) return { ok: false, reason: '会话未就绪' };
      const r = await encryptAndSendClipImageBytes({ sessionId, send: (b) => s.sendFrame(b), bytes: png });
      return r.ok ? { ok: true } : { ok: false, reason: r.reason };
    },
    captureScreenshot: () =>
      void captureScreenshot(s.sinkRef.current as CapturableSink | null, toast, (t) => s.setErr(t)),
  });
  return null;
}

function RemoteImage() {
  const s = useSession();
  const open = useSessionState((st) => st.layers.remoteImage);
  const image = useSessionState((st) => st.remoteClipImage ?? null);
  const immersive = useSessionState((st) => st.immersive);
  if (!open || !image || immersive) return null;
  return (
    <RemoteClipImageCard
      image={image}
      onSave={() => void saveRemoteClipImage(image, (t, ms) => s.call('showToast', t, ms))}
      onClose={() => s.setLayer('remoteImage', false)}
    />
  );
}

export const clipboardFeature = defineSessionFeature({
  id: 'clipboard',
  Host: ClipboardHost,
  slots: { banner: RemoteImage },
});

// The rear camera in a video element, each frame decoded for a QR code until one parses.
import { useEffect, useRef } from 'react';
import { createScanGate, decodeQr, decodeSize } from './qrScan';
import type { ScanPayload } from './scanPayload';

export const CAMERA_CONSTRAINTS: MediaStreamConstraints = {
  video: { facingMode: { ideal: 'environment' }, width: { ideal: 1280 } },
  audio: false,
};

export const hasCamera = (): boolean => typeof navigator !== 'undefined' && typeof navigator.mediaDevices?.getUserMedia === 'function';

const stopAll = (stream: MediaStream | null) => stream?.getTracks().forEach((t) => t.stop());

/** Runs while mounted: `onPayload` gets the first parsed code, `onFail` a camera that cannot open. */
export function useQrCamera(onPayload: (p: ScanPayload) => void, onFail: () => void) {
  const videoRef = useRef<HTMLVideoElement>(null);
  const handlers = useRef({ onPayload, onFail });
  handlers.current = { onPayload, onFail };

  useEffect(() => {
    let live = true;
    let stream: MediaStream | null = null;
    let frame = 0;
    const canvas = document.createElement('canvas');
    const ctx = canvas.getContext('2d', { willReadFrequently: true });
    const stop = () => {
      cancelAnimationFrame(frame);
      stopAll(stream);
      stream = null;
    };
    const gate = createScanGate((p) => {
      stop();
      handlers.current.onPayload(p);
    });

    const tick = () => {
      if (!live || gate.taken) return;
      const v = videoRef.current;
      if (v && ctx && v.readyState >= v.HAVE_CURRENT_DATA && v.videoWidth > 0) {
        const { width, height } = decodeSize(v.videoWidth, v.videoHeight);
        if (canvas.width !== width) canvas.width = width;
        if (canvas.height !== height) canvas.height = height;
        ctx.drawImage(v, 0, 0, width, height);
        gate.offer(decodeQr(ctx.getImageData(0, 0, width, height)));
        if (gate.taken) return;
      }
      frame = requestAnimationFrame(tick);
    };

    if (!hasCamera()) {
      handlers.current.onFail();
      return;
    }
    navigator.mediaDevices.getUserMedia(CAMERA_CONSTRAINTS).then(
      (s) => {
        if (!live) return stopAll(s);
        stream = s;
        const v = videoRef.current;
        if (v) {
          v.srcObject = s;
          v.play().catch(() => {});
        }
        frame = requestAnimationFrame(tick);
      },
      () => live && handlers.current.onFail(),
    );
    return () => {
      live = false;
      stop();
    };
  }, []);

  return videoRef;
}

// Reading QR codes from camera frames: the decode size, the decoder call, the first-code gate.
import jsQR from 'jsqr';
import { parseScanPayload, type ScanPayload } from './scanPayload';

/** Longer side of the frame handed to the decoder (px); frames are never enlarged. */
export const DECODE_MAX_SIDE = 640;

export function decodeSize(width: number, height: number, max = DECODE_MAX_SIDE): { width: number; height: number } {
  const longer = Math.max(width, height);
  const s = longer > max ? max / longer : 1;
  return { width: Math.max(1, Math.round(width * s)), height: Math.max(1, Math.round(height * s)) };
}

export interface Pixels {
  data: Uint8ClampedArray;
  width: number;
  height: number;
}

/** The text of a QR code in the pixels, or null. */
export function decodeQr(p: Pixels): string | null {
  const code = jsQR(p.data, p.width, p.height, { inversionAttempts: 'dontInvert' });
  return code ? code.data : null;
}

/** Lets through only the first code whose text parses; later codes are ignored. */
export function createScanGate(onPayload: (payload: ScanPayload) => void) {
  let taken = false;
  return {
    offer(text: string | null): boolean {
      if (taken || text == null) return false;
      const payload = parseScanPayload(text);
      if (!payload) return false;
      taken = true;
      onPayload(payload);
      return true;
    },
    get taken() {
      return taken;
    },
  };
}

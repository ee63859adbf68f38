// The agent's encoder figures from a "stream-stats" message, each under either of its keys.

export interface StreamStats {
  fps: number;
  kbps: number;
  width: number;
  height: number;
  targetFps: number;
  targetKbps: number;
  jpegQ: number;
  framesSent: number;
  adaptiveAction: string | null;
  adaptiveReason: string | null;
  encodeMs: number;
}

type Rec = Record<string, unknown>;

function num(r: Rec, ...keys: string[]): number {
  for (const k of keys) {
    const v = r[k];
    if (typeof v === 'number' && Number.isFinite(v)) return v;
  }
  return 0;
}

function text(r: Rec, ...keys: string[]): string | null {
  for (const k of keys) {
    const v = r[k];
    if (typeof v === 'string') return v;
  }
  return null;
}

export function normalizeStreamStats(payload: unknown): StreamStats {
  const r: Rec = payload && typeof payload === 'object' && !Array.isArray(payload) ? (payload as Rec) : {};
  return {
    fps: num(r, 'fps'),
    kbps: num(r, 'kbps'),
    width: num(r, 'width'),
    height: num(r, 'height'),
    targetFps: num(r, 'targetFps', 'target_fps'),
    targetKbps: num(r, 'targetKbps', 'target_kbps'),
    jpegQ: num(r, 'jpegQ', 'jpeg_q'),
    framesSent: num(r, 'framesSent', 'frames_sent'),
    adaptiveAction: text(r, 'adaptiveAction', 'adaptive_action'),
    adaptiveReason: text(r, 'adaptiveReason', 'adaptive_reason'),
    encodeMs: num(r, 'encodeMs', 'encode_ms'),
  };
}

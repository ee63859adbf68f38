// Turning the page's "webrtc-tune" requests into the stream the agent sends.
import type { Codec, StreamConfig } from './video/encode.ts';

/**
 * promote: JPEG until a request carries promote_h264, then each request's codec (a JPEG
 *          request drops back and needs a new promotion);
 * follow:  each request's codec at once;
 * jpeg:    never H.264.
 */
export type CodecPolicy = 'promote' | 'follow' | 'jpeg';

export interface TuneState {
  config: StreamConfig;
  promoted: boolean;
  /** Size cap asked for, before fitting to the display. */
  capWidth: number;
  capHeight: number;
}

export const MIN_SIDE = 16;
export const MAX_FPS = 120;

function num(v: unknown): number | null {
  return typeof v === 'number' && Number.isFinite(v) ? v : null;
}

function clamp(v: number, lo: number, hi: number): number {
  return Math.min(hi, Math.max(lo, v));
}

const even = (v: number) => Math.max(MIN_SIDE, Math.floor(v / 2) * 2);

/** The display size scaled down (never up) to fit within the cap, both sides even. */
export function fitToCap(dispW: number, dispH: number, capW: number, capH: number): [number, number] {
  const s = Math.min(1, capW / dispW, capH / dispH);
  return [even(dispW * s), even(dispH * s)];
}

export function initialTune(dispW: number, dispH: number, codec: Codec = 'Jpeg'): TuneState {
  const [width, height] = fitToCap(dispW, dispH, 1920, 1080);
  return {
    config: { codec, width, height, fps: 30, jpegQuality: 85, kbps: 8_000 },
    promoted: codec === 'H264',
    capWidth: 1920,
    capHeight: 1080,
  };
}

/** The next state after one request; fields the request lacks or gets wrong keep their values. */
export function applyTune(prev: TuneState, payload: unknown, policy: CodecPolicy, dispW: number, dispH: number): TuneState {
  const p = (typeof payload === 'object' && payload !== null ? payload : {}) as Record<string, unknown>;
  const c = { ...prev.config };
  const fps = num(p.frameRate) ?? num(p.fps);
  if (fps !== null && fps > 0) c.fps = clamp(Math.round(fps), 1, MAX_FPS);
  const q = num(p.jpeg_quality);
  if (q !== null) c.jpegQuality = clamp(Math.round(q), 1, 100);
  const kbps = num(p.kbps) ?? num(p.suggested_kbps);
  if (kbps !== null && kbps > 0) c.kbps = clamp(Math.round(kbps), 100, 100_000);
  const capW = num(p.maxWidth);
  const capH = num(p.maxHeight);
  const state: TuneState = {
    config: c,
    promoted: prev.promoted,
    capWidth: capW !== null && capW >= MIN_SIDE ? capW : prev.capWidth,
    capHeight: capH !== null && capH >= MIN_SIDE ? capH : prev.capHeight,
  };
  [c.width, c.height] = fitToCap(dispW, dispH, state.capWidth, state.capHeight);

  const asked = p.codec ?? p.suggested_codec;
  const wants: Codec | null = asked === 'H264' ? 'H264' : asked === 'Jpeg' ? 'Jpeg' : null;
  if (policy === 'jpeg') {
    c.codec = 'Jpeg';
  } else if (policy === 'follow') {
    if (wants) c.codec = wants;
  } else if (p.promote_h264 === true && wants !== 'Jpeg') {
    state.promoted = true;
    c.codec = 'H264';
  } else if (wants === 'Jpeg') {
    state.promoted = false;
    c.codec = 'Jpeg';
  } else if (wants === 'H264' && state.promoted) {
    c.codec = 'H264';
  }
  return state;
}

/** The same request applied to another display size (after a display switch or mode change). */
export function refit(state: TuneState, dispW: number, dispH: number): TuneState {
  const [width, height] = fitToCap(dispW, dispH, state.capWidth, state.capHeight);
  return { ...state, config: { ...state.config, width, height } };
}

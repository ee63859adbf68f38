// What the session screen offers to stream quality control, and the state both loops share.
import { initialAdaptiveState, type AdaptiveState } from './adaptive';

export interface HostDisplay {
  width: number;
  height: number;
  logicalWidth?: number | null;
  logicalHeight?: number | null;
}

export interface PictureFigures {
  fps: number;
  srcWidth: number;
  srcHeight: number;
}

export interface LinkFigures {
  rtt: number;
  packetsLost: number;
  jitter: number;
  score: number;
}

export interface StreamEnv {
  /** Sends one signalling message; may throw. */
  send(kind: string, payload: unknown): void;
  hasSignal(): boolean;
  ctrlOpen(): boolean;
  kexDone(): boolean;
  hasPeer(): boolean;
  hasVideo(): boolean;
  picture(): PictureFigures;
  /** ms since the epoch of the last received picture; 0 when none came yet. */
  lastVideoAt(): number;
  link(): LinkFigures;
  codecLabel(): string;
  jpegLock(): boolean;
  h264Allowed(): boolean;
  /** The current remote display, else the first; null without displays. */
  currentDisplay(): HostDisplay | null;
  sendViewport(): void;
  peerStates(): { ice: string; connection: string };
  /** A new offer with an ICE restart. */
  restartIce(): Promise<unknown>;
  /** Before an ICE restart: the last offer time becomes now and the answered mark is cleared. */
  markOfferForRestart(): void;
  showBuffering(reason: string, text: string): void;
  clearBuffering(): void;
  bufferingShown(): boolean;
  errorText(): string | null;
  setError(text: string | null): void;
  /** The switch to H.264 was made or found made (the JPEG fallback clears it). */
  promoted(): boolean;
  setPromoted(v: boolean): void;
  /** The manual reconnect turns the JPEG lock off and forgets the first H.264 receipt. */
  clearJpegLock?(): void;
  userAgent(): string;
  log(...args: unknown[]): void;
}

export interface StreamSettings {
  quality: string;
  frameRate: number;
  resolutionMode: string;
  adaptive: boolean;
}

export interface TuneSessionState extends AdaptiveState {
  rescued: boolean;
  softCount: number;
  hardCount: number;
  lastRecoveryAt: number;
  gaveUp: boolean;
}

export const initialTuneSessionState = (): TuneSessionState => ({
  ...initialAdaptiveState(),
  rescued: false,
  softCount: 0,
  hardCount: 0,
  lastRecoveryAt: 0,
  gaveUp: false,
});

/** Sends a "webrtc-tune" when there is a signalling client; a send that throws is ignored. */
export function sendTune(env: StreamEnv, payload: unknown): boolean {
  if (!env.hasSignal()) return false;
  try {
    env.send('webrtc-tune', payload);
    return true;
  } catch {
    return false;
  }
}

export const sessionReady = (env: StreamEnv): boolean => env.ctrlOpen() && env.kexDone();

/** The host's physical size when it is at least 800 wide. */
export function physicalHost(d: HostDisplay | null): { width: number; height: number } | null {
  return d && d.width >= 800 && d.height > 0 ? { width: d.width, height: d.height } : null;
}

/** The host's logical size, else its physical one. */
export function logicalOrPhysical(d: HostDisplay | null): { width: number; height: number } | null {
  if (!d) return null;
  const lw = d.logicalWidth ?? 0;
  const lh = d.logicalHeight ?? 0;
  if (lw > 0 && lh > 0) return { width: lw, height: lh };
  return d.width > 0 && d.height > 0 ? { width: d.width, height: d.height } : null;
}

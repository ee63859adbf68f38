// What the controlled page shows of its room, and the room's pace.
import type { SignalStatus } from '../../session/signalingClient';
import type { ConsentPrompt } from './consent';
import type { BridgeStatus } from './nativeBridge';
import type { ControlledStatus } from './status';

export type KeyState = 'pending' | 'sent' | 'done';
export type FrameSource = 'none' | 'capture' | 'fallback';

export interface RoomView {
  sigStatus: SignalStatus | 'idle';
  chState: 'open' | 'closed';
  kexState: KeyState;
  err: string | null;
  framesSent: number;
  captureFrames: number;
  fallbackFrames: number;
  audioFrames: number;
  inputEvents: number;
  nativeStatus: ControlledStatus | null;
  bridgeStatus: BridgeStatus | null;
  frameSource: FrameSource;
  /** A control request waiting for the user's answer. */
  consent: ConsentPrompt | null;
  /** The computer ended the session (`bye`). */
  ended: boolean;
  log: string[];
}

export const initialRoomView = (): RoomView => ({
  sigStatus: 'idle',
  chState: 'closed',
  kexState: 'pending',
  err: null,
  framesSent: 0,
  captureFrames: 0,
  fallbackFrames: 0,
  audioFrames: 0,
  inputEvents: 0,
  nativeStatus: null,
  bridgeStatus: null,
  frameSource: 'none',
  consent: null,
  ended: false,
  log: [],
});

export const roomTiming = Object.freeze({
  frameTickMs: 33,
  audioTickMs: 20,
  statsMs: 2_000,
  statusRefreshMs: 1_500,
  /** Without frames to send, every fifth tick carries a status picture. */
  fallbackEveryTicks: 5,
  metaEveryTicks: 20,
  /** Fallback pictures between two frame records, so that they reach the native store too. */
  metaEveryFallbackFrames: 4,
  keyframeEveryTicks: 12,
  frameErrorLogEveryTicks: 40,
  maxH264PerTick: 4,
  inputLogBudget: 5,
  inputLogChars: 72,
  minWireBytes: 24,
});

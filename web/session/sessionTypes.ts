// Shapes shared by the session screen and the features that plug into it.
import type { SignalMessage } from './signalingClient';

export type KexState = 'idle' | 'sent' | 'done';
export type ChannelState = 'closed' | 'open';
export type ConfirmState = 'idle' | 'waiting' | 'accepted' | 'rejected' | 'timeout';
export type DisplayPref = 'primary' | 'secondary' | 'both';
export type VideoTarget = 'main' | 'pip';
export type RemoteOs = 'macos' | 'windows' | 'linux';
export type LeaveReason = 'back' | 'toolbar_exit' | 'confirm_cancel';

/** Frame statistics of the main surface. */
export interface FrameStats {
  fps: number;
  srcWidth: number;
  srcHeight: number;
  dropped: number;
}

/** The agent's encoder figures, as normalised by the link statistics. */
export type StreamStats = Record<string, unknown>;

export interface RemoteDisplay {
  id: number;
  name: string;
  width: number;
  height: number;
  primary: boolean;
  scale?: number;
  logicalWidth?: number;
  logicalHeight?: number;
}

export interface RemoteDisplayMode {
  width: number;
  height: number;
  logicalWidth?: number;
  logicalHeight?: number;
  scale?: number;
  hidpi: boolean;
  kind?: string;
  osSettable: boolean;
  label?: string;
  sub?: string;
}

export interface ChatEntry {
  id?: string;
  from: 'me' | 'peer' | 'system';
  text: string;
  ts: number;
}

export interface PrivacySettings {
  clipboardSync: boolean;
  lockOnEnd: boolean;
  muteHost: boolean;
  privacyBlackout: boolean;
  streamBlack: boolean;
}

export interface BufferingNotice {
  reason: string;
  text: string | null;
  startedAt: number;
}

/** A video sink as the screen holds it; the media sinks have more. */
export interface VideoSinkLike {
  close?(): void;
  [key: string]: unknown;
}

/** The audio player as the receive path uses it. */
export interface AudioSinkLike {
  pushPcm(bytes: Uint8Array): void;
  close?(): void;
  [key: string]: unknown;
}

/** The file sender as the receive path and the teardown use it. */
export interface FileSenderLike {
  handleResumeRecord(record: Uint8Array): unknown;
  finishAll?(): unknown;
  [key: string]: unknown;
}

/** The file receiver as the teardown uses it. */
export interface FileReceiverLike {
  /** Cancels every inbound transfer the session registered. */
  cancelAll?(): unknown;
  [key: string]: unknown;
}

/**
 * Entry points the features supply (and the screen supplies showToast). Callers reach them through
 * the context's wrappers of the same names, which do nothing (or answer null) while none is supplied.
 */
export interface SessionEntryPoints {
  createVideoSink(target: VideoTarget, canvas: HTMLCanvasElement): VideoSinkLike | null;
  createAudioSink(): AudioSinkLike | null;
  /**
   * A `VIDE`/`VID2` plaintext (flag byte, then one picture) routed to a surface; in arrival order per
   * surface. `done` is called once the surface is finished with it (painted, replaced or failed).
   */
  pushVideoFrame(target: VideoTarget, plain: Uint8Array, ptsMs: number, done?: () => void): void;
  /** A picture of the surface was replaced before it was opened (counted as dropped). */
  pictureSkipped(target: VideoTarget): void;
  handleIncomingClip(plainB64: string): unknown;
  ensureFileTx(): FileSenderLike | null;
  driveNativeFileReceive(record: Uint8Array): unknown;
  sendViewport(): void;
  showToast(text: string, durationMs?: number): void;
  appendChatHistory(entry: ChatEntry): void;
  onSshOutput(data: string): void;
  onRemoteCursor(bytes: Uint8Array): void;
  onCredentialAssist(payload: unknown): void;
  onDisplaySetModeResult(payload: Record<string, unknown>): void;
  /** The `webrtc-tune` payload sent when "ctrl" opens (the stream-quality feature's default). */
  defaultStreamTune(): Record<string, unknown>;
  /** Before the reconnect action's ICE restart: reset recovery counters and send the nudge request. */
  onManualReconnect(): void;
  /** The link starts over (a new run, or a new key exchange within one): recovery starts afresh. */
  onLinkStartedOver(): void;
  /** Starts the microphone uplink with a sender of sealed frames. */
  startMicUplink(send: (frame: Uint8Array) => boolean): Promise<void>;
  /** Stops the microphone uplink if it runs (leaving). */
  stopMicUplink(): void;
  /** Leaving: the releases of every button and key the computer holds, sent with `via` on the "ctrl" of the link being left. */
  releaseInput(via: (bytes: Uint8Array) => boolean): Promise<void>;
  /** A quality choice (frame rate, quality, resolution mode), as the display sheet makes it. */
  applyStreamSettings(frameRate: number, quality: string, resolutionMode: string): void;
  /** The stream settings in force. */
  streamSettings(): { frameRate: number; quality: string; resolutionMode: string };
  /** Places the cursor if it has no position and clicks there. */
  injectClick(button: string, count: number): void;
  /** Types a text on the remote computer (a forced paste when asked). */
  typeText(text: string, opts?: { forcePaste?: boolean }): Promise<void> | void;
}

export type SignalHandler = (message: SignalMessage) => void;

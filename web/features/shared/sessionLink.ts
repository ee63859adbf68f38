// What the features need of the session's peer link ("ctrl" channel).

export interface CtrlLink {
  /** Sends one message on "ctrl"; false when it is not open. */
  send(bytes: Uint8Array): boolean;
  /** Bytes queued on "ctrl" (0 without a channel). */
  readonly bufferedAmount: number;
  /** "ctrl" is open. */
  readonly isOpen: boolean;
}

export type ToastFn = (text: string, durationMs?: number) => void;

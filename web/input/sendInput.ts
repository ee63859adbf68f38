// The single exit for input: seal the event as an INPT frame and send it on "ctrl".
// Events that cannot go out are dropped, never queued; warnings share one 4 s rate limit.
import { asBytes, encryptInput as sealInput } from '../app/frameCommands';
import { CTRL_MOVE_BACKLOG_BYTES, INPUT_WARN_INTERVAL_MS } from './constants';
import { type InputEvent, serializeInputEvent } from './inputEvent';

/** What the sender needs of the session's link, read at each call. */
export interface InputLink {
  sessionId(): string | null | undefined;
  inputEnabled(): boolean;
  ctrlOpen(): boolean;
  kexDone(): boolean;
  /** Bytes waiting in the "ctrl" channel's send buffer. */
  ctrlBufferedAmount(): number;
  /** Sends one whole message on "ctrl"; false when the channel would not take it. */
  sendCtrl(bytes: Uint8Array): boolean | Promise<boolean>;
}

export interface InputEventSenderDeps {
  link: InputLink;
  showToast(text: string): void;
  /** Seals one event; the frame as bytes (or base64 text). */
  encrypt?: (sessionId: string, eventJson: string) => Promise<Uint8Array | string>;
  log?: (...args: unknown[]) => void;
  now?: () => number;
}

export const encryptInput = (sessionId: string, eventJson: string): Promise<Uint8Array> => sealInput(sessionId, eventJson);

export function base64ToBytes(b64: string): Uint8Array {
  const bin = atob(b64);
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
}

export type SendInputEvent = (e: InputEvent) => Promise<void>;

export function createInputEventSender(deps: InputEventSenderDeps): SendInputEvent {
  const encrypt = deps.encrypt ?? encryptInput;
  const log = deps.log ?? ((...a: unknown[]) => console.log(...a));
  const now = deps.now ?? (() => Date.now());
  let lastWarnAt = -Infinity;
  const warn = (fn: () => void) => {
    const t = now();
    if (t - lastWarnAt < INPUT_WARN_INTERVAL_MS) return;
    lastWarnAt = t;
    fn();
  };

  return async (e) => {
    const { link } = deps;
    const sessionId = link.sessionId();
    const enabled = link.inputEnabled();
    const open = link.ctrlOpen();
    const kex = link.kexDone();
    if (!sessionId || !enabled || !open || !kex) {
      warn(() => log('[INPT] blocked', { sessionId: !!sessionId, inputEnabled: enabled, chOpen: open, kexDone: kex }));
      return;
    }
    if ('MouseMove' in e && link.ctrlBufferedAmount() > CTRL_MOVE_BACKLOG_BYTES) return;
    try {
      const frame = await encrypt(sessionId, serializeInputEvent(e));
      const sent = await link.sendCtrl(asBytes(frame));
      if (!sent) warn(() => deps.showToast('连接未就绪，输入未发出'));
    } catch (err) {
      warn(() => log('[INPT] send failed', err instanceof Error ? err.message : String(err)));
    }
  };
}

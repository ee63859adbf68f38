// The single exit for input: seal the event as an INPT frame and send it on "ctrl".
// Events that cannot go out are dropped, never queued; warnings share one 4 s rate limit.
// The exit remembers what the computer was told is down: a release that could not go out (the
// channel dropped) is sent again by `releaseHeld` once "ctrl" is open, so nothing stays pressed.
import { asBytes, encryptInput as sealInput } from '../shared/platform/frameCommands';
import { CTRL_MOVE_BACKLOG_BYTES, INPUT_WARN_INTERVAL_MS } from './constants';
import { type InputEvent, keyUp, mouseUp, type MouseButton, serializeInputEvent } from './inputEvent';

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

/** Sends one event; one with a gate is sealed at once and goes out on "ctrl" when the gate opens. */
export type SendInputEvent = (e: InputEvent, gate?: Promise<void>) => Promise<void>;

export interface InputEventSender extends SendInputEvent {
  /**
   * Sends the release of every button and key the computer was told is down and not told up;
   * through `via` when given (the "ctrl" of a link being left), else on the link's "ctrl".
   */
  releaseHeld(via?: InputLink['sendCtrl']): Promise<void>;
  /** What the computer holds as far as this side knows: buttons and key codes. */
  remoteHeld(): { buttons: MouseButton[]; keys: string[] };
}

/** Buttons and keys whose press went out and whose release did not. */
class RemoteHeld {
  private readonly buttons = new Set<MouseButton>();
  private readonly keys = new Set<string>();

  /** A release of something held: it may go out while input is locked. */
  releases(e: InputEvent): boolean {
    if ('MouseUp' in e) return this.buttons.has(e.MouseUp.button);
    if ('KeyUpCode' in e) return this.keys.has(e.KeyUpCode.code);
    return false;
  }

  sent(e: InputEvent): void {
    if ('MouseDown' in e) this.buttons.add(e.MouseDown.button);
    else if ('MouseUp' in e) this.buttons.delete(e.MouseUp.button);
    else if ('KeyDownCode' in e) this.keys.add(e.KeyDownCode.code);
    else if ('KeyUpCode' in e) this.keys.delete(e.KeyUpCode.code);
  }

  pendingReleases(): InputEvent[] {
    return [...[...this.keys].map(keyUp), ...[...this.buttons].map(mouseUp)];
  }

  snapshot() {
    return { buttons: [...this.buttons], keys: [...this.keys] };
  }
}

export function createInputEventSender(deps: InputEventSenderDeps): InputEventSender {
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

  const held = new RemoteHeld();
  // Events are sealed as they are handed over, several at once, and go out on "ctrl" in the
  // order they were handed: each waits for the one before it.
  let wire: Promise<void> = Promise.resolve();
  /** Whether the event may go out now (for the session it was sealed for, when given). */
  const allowed = (e: InputEvent, sealedFor?: string): string | null => {
    const { link } = deps;
    const sessionId = link.sessionId();
    const enabled = link.inputEnabled() || held.releases(e);
    const open = link.ctrlOpen();
    const kex = link.kexDone();
    if (sessionId && enabled && open && kex && (sealedFor == null || sessionId === sealedFor)) return sessionId;
    warn(() => log('[INPT] blocked', { sessionId: !!sessionId, inputEnabled: enabled, chOpen: open, kexDone: kex }));
    return null;
  };
  /** `via`: the channel of a link being left, which the caller holds open; only the session counts. */
  const sendOn = async (e: InputEvent, gate?: Promise<void>, via?: InputLink['sendCtrl']): Promise<void> => {
    const { link } = deps;
    const sessionId = via ? link.sessionId() : allowed(e);
    if (!sessionId) return;
    if ('MouseMove' in e && link.ctrlBufferedAmount() > CTRL_MOVE_BACKLOG_BYTES) return;
    const failed = (err: unknown) => warn(() => log('[INPT] send failed', err instanceof Error ? err.message : String(err)));
    // Started now (a throw becomes a rejection), so that the seal runs while earlier events wait.
    const sealed = (async () => encrypt(sessionId, serializeInputEvent(e)))();
    const before = wire;
    const out = (async () => {
      try {
        const frame = await sealed;
        await before;
        // Sealed while the gate was shut: the event still has to be allowed when it opens.
        if (gate) {
          await gate;
          if (!allowed(e, sessionId)) return;
        }
        const sent = await (via ?? link.sendCtrl)(asBytes(frame));
        if (sent) held.sent(e);
        else warn(() => deps.showToast('连接未就绪，输入未发出'));
      } catch (err) {
        await before;
        failed(err);
      }
    })();
    wire = out;
    await out;
  };
  const send: SendInputEvent = (e, gate) => sendOn(e, gate);
  return Object.assign(send, {
    async releaseHeld(via?: InputLink['sendCtrl']) {
      for (const e of held.pendingReleases()) await sendOn(e, undefined, via);
    },
    remoteHeld: () => held.snapshot(),
  });
}

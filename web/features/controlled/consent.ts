// Consent on the controlled side. A request that says it comes from this phone's own account is
// accepted at once; any other asks the user (the controller's label, allow or reject) and is
// rejected when the user does not answer within the bound. Nothing is answered for the user, and
// the accept says `sameAccount` only when the request did.
import type { SignalMessage } from '../../session/signalingClient';
import { shownText } from '../../shared/lib/shownText';

export const consentTiming = Object.freeze({
  /** A prompt nobody answers is rejected after this long. */
  promptMs: 30_000,
});

export const UNKNOWN_CONTROLLER = '未知电脑';

/** The open prompt: which request it answers and who asks. */
export interface ConsentPrompt {
  requestId: string;
  label: string;
}

export interface ConsentDeps {
  room: string;
  sendSignal(m: SignalMessage): void;
  log(text: string): void;
  /** The open prompt changed (null: none). */
  onPrompt(prompt: ConsentPrompt | null): void;
  /** A request was accepted: the controller may now make its offer. */
  onAccepted(): void;
}

type Decision = { accept: true; sameAccount: boolean } | { accept: false; reason: string };

/** Answers kept per request id, so a controller's resends get the same answer. */
const MAX_KEPT = 16;

export class ControlledConsent {
  private prompt: ConsentPrompt | null = null;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private readonly decided = new Map<string, Decision>();
  private acceptedOnce = false;

  constructor(private readonly d: ConsentDeps) {}

  /** Some request of this room was accepted (by the user, or as the account's own). */
  get accepted(): boolean {
    return this.acceptedOnce;
  }

  get open(): ConsentPrompt | null {
    return this.prompt;
  }

  /** A `confirm` from the controller. */
  onConfirm(p: Record<string, unknown>): void {
    if (p.phase !== 'request' || typeof p.requestId !== 'string' || !p.requestId) return;
    const requestId = p.requestId;
    const label = typeof p.controllerLabel === 'string' ? shownText([...p.controllerLabel.trim()].slice(0, 64).join('')) : '';
    if (p.sameAccount === true) {
      this.decide(requestId, { accept: true, sameAccount: true });
      this.d.log(`同账号一点即连${label ? ` · ${label}` : ''}`);
      return;
    }
    const known = this.decided.get(requestId);
    if (known) {
      // A kept accept lets the resending controller in again, as when first given.
      this.decide(requestId, known);
      return;
    }
    if (this.prompt?.requestId === requestId) return;
    if (this.prompt) this.settle({ accept: false, reason: 'superseded' });
    // A new request asks anew: an earlier accept lets no offer in while the user decides.
    this.acceptedOnce = false;
    this.prompt = { requestId, label: label || UNKNOWN_CONTROLLER };
    this.timer = setTimeout(() => {
      this.timer = null;
      if (!this.prompt) return;
      this.d.log('确认超时，已拒绝远程控制');
      this.settle({ accept: false, reason: 'timeout' });
    }, consentTiming.promptMs);
    this.d.log(`远程控制请求 · ${this.prompt.label}（等待本机确认）`);
    this.d.onPrompt(this.prompt);
  }

  /** The user's answer to the open prompt. */
  respond(accept: boolean): void {
    if (!this.prompt) return;
    this.d.log(accept ? `已允许远程控制 · ${this.prompt.label}` : '已拒绝远程控制');
    this.settle(accept ? { accept: true, sameAccount: false } : { accept: false, reason: 'user_reject' });
  }

  /**
   * The controller ended its session (`bye`): the next one is asked again (or is the account's
   * own), its old request id included. A new controller key alone changes nothing: a controller
   * that restarts its run keeps its accept and asks no more.
   */
  reset(): void {
    this.acceptedOnce = false;
    this.decided.clear();
  }

  /** Leaving the page: an open prompt is withdrawn (the controller hears the leave as `bye`). */
  stop(): void {
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
    if (this.prompt) {
      this.prompt = null;
      this.d.onPrompt(null);
    }
  }

  private settle(decision: Decision): void {
    const prompt = this.prompt;
    if (!prompt) return;
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
    this.prompt = null;
    this.d.onPrompt(null);
    this.decide(prompt.requestId, decision);
  }

  private decide(requestId: string, decision: Decision): void {
    this.decided.delete(requestId);
    this.decided.set(requestId, decision);
    while (this.decided.size > MAX_KEPT) this.decided.delete(this.decided.keys().next().value!);
    this.answer(requestId, decision);
    // Kept until a bye, the leave or a reject.
    this.acceptedOnce = decision.accept;
    if (decision.accept) this.d.onAccepted();
  }

  private answer(requestId: string, decision: Decision): void {
    const payload = decision.accept
      ? { phase: 'accept', requestId, sameAccount: decision.sameAccount }
      : { phase: 'reject', requestId, reason: decision.reason };
    this.d.sendSignal({ kind: 'confirm', room: this.d.room, payload });
  }
}

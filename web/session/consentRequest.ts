// The consent request of a session: sent, repeated and timed out; the peer's answer taken.
// A same-account session counts as accepted at once and repeats its request while the computer joins.
import { CONFIRM_TIMEOUT_TEXT, controllerLabel, type LinkTiming, makeConfirmRequestId, rejectOutcome } from './linkRules';
import type { SessionRefs } from './linkState';
import type { SessionSetters } from './sessionStore';
import type { SignalMessage } from './signalingClient';

type Timer = ReturnType<typeof setTimeout>;

export interface ConsentDeps {
  refs: Pick<SessionRefs, 'confirmAcceptedRef' | 'confirmRequestIdRef'>;
  set: Pick<SessionSetters, 'setConfirmState' | 'setErr'>;
  sig(): { send(m: SignalMessage): void; close(): void } | null;
  log(text: string): void;
  now(): number;
  sameAccount: boolean;
  userPhone: string | null;
  tornDown(): boolean;
  timing: Pick<LinkTiming, 'confirmResendMs' | 'confirmTimeoutMs' | 'sameAccountWindowMs'>;
}

export class ConsentRequest {
  private resend: Timer | null = null;
  private timeout: Timer | null = null;

  constructor(private readonly d: ConsentDeps) {}

  stop(): void {
    if (this.resend) clearInterval(this.resend);
    if (this.timeout) clearTimeout(this.timeout);
    this.resend = null;
    this.timeout = null;
  }

  /** Stops the resends; the time-out still runs. */
  stopResends(): void {
    if (this.resend) clearInterval(this.resend);
    this.resend = null;
  }

  /** Sends the request (again) and restarts its resends and its time-out. */
  send(): void {
    const { refs, set, timing: t } = this.d;
    const sig = this.d.sig();
    if (!sig || refs.confirmAcceptedRef.current) return;
    if (!refs.confirmRequestIdRef.current) refs.confirmRequestIdRef.current = makeConfirmRequestId(this.d.now());
    const same = this.d.sameAccount;
    const request = {
      phase: 'request',
      requestId: refs.confirmRequestIdRef.current,
      controllerLabel: controllerLabel(this.d.userPhone),
      sameAccount: same,
    };
    if (same) {
      refs.confirmAcceptedRef.current = true;
      set.setConfirmState('accepted');
      this.d.log('同账号一点即连：跳过接听确认');
    }
    sig.send({ kind: 'confirm', payload: request });
    if (same) {
      this.d.log('同账号确认请求已发，等待被控进房…');
    } else {
      set.setConfirmState('waiting');
      this.d.log('已发送远程控制确认请求…');
    }
    this.stop();
    this.resend = setInterval(() => {
      if (this.d.tornDown()) return this.stop();
      if (refs.confirmAcceptedRef.current && !same) return this.stopResends();
      try {
        this.d.sig()?.send({ kind: 'confirm', payload: request });
      } catch {
        // resends ignore failures
      }
    }, t.confirmResendMs);
    this.timeout = setTimeout(
      () => {
        this.timeout = null;
        if (this.d.tornDown()) return;
        if (same) return this.stopResends();
        if (refs.confirmAcceptedRef.current) return;
        this.timedOut();
      },
      same ? t.sameAccountWindowMs : t.confirmTimeoutMs,
    );
  }

  private timedOut(): void {
    const { refs, set } = this.d;
    this.stop();
    refs.confirmAcceptedRef.current = false;
    set.setConfirmState('timeout');
    set.setErr(CONFIRM_TIMEOUT_TEXT);
    this.d.log('确认超时 45s，关闭信令');
    const s = this.d.sig();
    try {
      s?.send({ kind: 'bye', payload: { reason: 'confirm_timeout' } });
    } catch {
      // ignored
    }
    try {
      s?.close();
    } catch {
      // ignored
    }
  }

  /** A `confirm` from the peer: "accepted" when it accepts this request, "rejected", or null. */
  onAnswer(p: Record<string, unknown>): 'accepted' | 'rejected' | null {
    const { refs, set } = this.d;
    if (p.phase === 'accept') {
      const rid = typeof p.requestId === 'string' && p.requestId ? p.requestId : null;
      const mine = refs.confirmRequestIdRef.current;
      if (rid && mine && rid !== mine) return null;
      this.stop();
      refs.confirmAcceptedRef.current = true;
      set.setConfirmState('accepted');
      this.d.log('对方已允许远程控制');
      return 'accepted';
    }
    if (p.phase === 'reject') {
      this.stop();
      refs.confirmAcceptedRef.current = false;
      // The other side keeps its answer per id: the next request (a reconnect) asks anew.
      refs.confirmRequestIdRef.current = null;
      const out = rejectOutcome(p.reason);
      set.setConfirmState(out.state);
      set.setErr(out.text);
      this.d.log(`确认被拒: ${out.reason}`);
      try {
        this.d.sig()?.close();
      } catch {
        // ignored
      }
      return 'rejected';
    }
    return null;
  }
}

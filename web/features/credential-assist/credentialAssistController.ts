// The session screen's credential-assist handlers: request, the computer's replies, submit.
import { errorText } from '../../shared/lib/errorText';
import { bytesToBase64 } from '../../shared/base64';
import {
  buildProbeEnvelope,
  buildTvn1Envelope,
  credentialAssistReducer,
  IDLE_ASSIST,
  incomingToast,
  makeCredentialRequestId,
  parseCredentialAssist,
  type AssistAction,
  type CredentialAssistState,
  type Tvn1Credentials,
} from './credentialAssist';

export const KIND = 'credential-assist';

export interface SignalSender {
  send(message: { kind: string; payload: unknown }): void;
}

export interface CredentialAssistDeps {
  getSig(): SignalSender | null | undefined;
  isSameAccount(): boolean;
  showToast(text: string): void;
}

export interface CredentialAssistView {
  assist: CredentialAssistState;
  busy: boolean;
}

export class CredentialAssistController {
  private view: CredentialAssistView = { assist: IDLE_ASSIST, busy: false };
  private listeners = new Set<() => void>();

  constructor(private deps: CredentialAssistDeps) {}

  readonly getView = (): CredentialAssistView => this.view;

  readonly subscribe = (fn: () => void): (() => void) => {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  };

  private update(action: AssistAction | null, busy = this.view.busy): void {
    const assist = action ? credentialAssistReducer(this.view.assist, action) : this.view.assist;
    this.view = { assist, busy };
    for (const fn of this.listeners) fn();
  }

  readonly request = (): void => {
    if (!this.deps.isSameAccount()) {
      this.deps.showToast('仅同账号可用');
      return;
    }
    const sig = this.deps.getSig();
    if (!sig) {
      this.deps.showToast('信令未就绪');
      return;
    }
    const requestId = makeCredentialRequestId();
    this.update({ type: 'request', requestId }, true);
    sig.send({ kind: KIND, payload: { phase: 'request', requestId, sameAccount: true } });
    this.deps.showToast('已请求登录协助，等待电脑确认…');
  };

  /**
   * Incoming "credential-assist" payloads; malformed ones and the phone's own phases are dropped,
   * and so is an accept that answers no open request of this phone (a stale one, or one the phone
   * never asked for).
   */
  readonly handleIncoming = (raw: unknown): void => {
    const p = parseCredentialAssist(raw);
    if (!p) return;
    const { phase, requestId } = this.view.assist;
    if (p.phase === 'accept' && (phase !== 'requesting' || p.requestId !== requestId)) return;
    const toast = incomingToast(p);
    if (toast === null) return;
    this.update({ type: 'incoming', payload: p }, false);
    this.deps.showToast(toast);
  };

  private sendEnvelope(make: (requestId: string) => string, toast: string): void {
    if (!this.deps.isSameAccount()) {
      this.deps.showToast('仅同账号可用');
      return;
    }
    const sig = this.deps.getSig();
    const requestId = this.view.assist.requestId;
    if (!sig || !requestId) {
      this.deps.showToast('请先请求并获允许');
      return;
    }
    this.update({ type: 'submitting' }, true);
    let envelopeB64: string;
    try {
      envelopeB64 = make(requestId);
    } catch (e) {
      this.update({ type: 'encodeFailed' }, false);
      this.deps.showToast('编码失败: ' + errorText(e));
      return;
    }
    sig.send({ kind: KIND, payload: { phase: 'submit', requestId, sameAccount: true, envelopeB64 } });
    this.deps.showToast(toast);
  }

  /** Packs the logon and sends it; the password leaves the handed object once packed. */
  readonly submitTvn1 = (creds: Tvn1Credentials): void => {
    this.sendEnvelope(() => {
      try {
        return bytesToBase64(buildTvn1Envelope(creds));
      } finally {
        delete creds.password;
      }
    }, '已提交登录包 → 电脑 vault');
  };

  readonly probe = (): void => this.sendEnvelope(buildProbeEnvelope, '已发送测试 vault 包');

  readonly reset = (): void => this.update({ type: 'reset' }, false);
}

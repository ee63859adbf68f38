// The computer's side of credential assist: accepts a request, reads the TVN1 envelope, answers.
import type { Agent } from '../agent.ts';
import { BoundedLog } from '../recorder.ts';

export type CredentialScript = 'accept' | 'reject' | 'silent';

export interface CredentialEvent {
  phase: string;
  requestId: string;
  username?: string;
  domain?: string;
  /** Length only: the password is never recorded. */
  passwordBytes?: number;
  probe?: boolean;
  error?: string;
}

/** Reads a TVN1 envelope; throws on any malformed one. */
export function readTvn1(bytes: Buffer): { username: string; password: Buffer; domain: string } {
  if (bytes.length < 10 || bytes.subarray(0, 4).toString('latin1') !== 'TVN1') throw new Error('not a TVN1 envelope');
  let at = 4;
  const field = (): Buffer => {
    if (at + 2 > bytes.length) throw new Error('truncated envelope');
    const n = bytes.readUInt16BE(at);
    if (at + 2 + n > bytes.length) throw new Error('truncated envelope');
    const f = bytes.subarray(at + 2, at + 2 + n);
    at += 2 + n;
    return f;
  };
  const username = field().toString('utf8');
  const password = field();
  const domain = field().toString('utf8');
  if (at !== bytes.length) throw new Error('trailing bytes');
  return { username, password, domain };
}

export class CredentialResponder {
  readonly log = new BoundedLog<CredentialEvent>(1_000);
  script: CredentialScript = 'accept';

  constructor(private agent: Agent) {
    agent.onSignalKind('credential-assist', (p) => this.on(p));
  }

  private send(payload: Record<string, unknown>): void {
    this.agent.signal({ kind: 'credential-assist', payload });
  }

  private on(raw: unknown): void {
    const p = (raw && typeof raw === 'object' ? raw : {}) as Record<string, unknown>;
    const requestId = typeof p.requestId === 'string' ? p.requestId : '';
    if (!requestId) return;
    const flags = { dllInstalled: true, allowCredentialAssist: true, canInject: true, submitAvailable: true, scaffold: false, requireLocalConfirm: false };
    if (p.phase === 'request') {
      this.log.push({ phase: 'request', requestId });
      if (this.script === 'accept') this.send({ phase: 'accept', requestId, sameAccount: true, message: '电脑已允许', ...flags });
      else if (this.script === 'reject') this.send({ phase: 'reject', requestId, code: 'user_reject', ...flags });
      return;
    }
    if (p.phase !== 'submit') return;
    const b64 = typeof p.envelopeB64 === 'string' ? p.envelopeB64 : '';
    const bytes = Buffer.from(b64, 'base64');
    const probe = bytes.toString('latin1').startsWith('opaque-l3-vault|');
    if (probe) {
      this.log.push({ phase: 'submit', requestId, probe: true });
      this.send({ phase: 'result', requestId, ok: true, code: 'ok', message: '测试 vault 已写入' });
      return;
    }
    try {
      const e = readTvn1(bytes);
      this.log.push({ phase: 'submit', requestId, username: e.username, domain: e.domain, passwordBytes: e.password.length });
      e.password.fill(0);
      this.send({ phase: 'result', requestId, ok: true, code: 'ok' });
    } catch (err) {
      this.log.push({ phase: 'submit', requestId, error: (err as Error).message });
      this.send({ phase: 'result', requestId, ok: false, code: 'logon_failed', message: (err as Error).message });
    }
  }
}

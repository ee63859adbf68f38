// Credential assist: the payloads of the "credential-assist" kind, the TVN1 envelope, and the
// state the session screen keeps for it.
import { bytesToBase64, utf8 } from '../../shared/base64';

export type CredentialPhase = 'idle' | 'requesting' | 'accepted' | 'rejected' | 'submitting' | 'result';
export type WirePhase = 'request' | 'accept' | 'reject' | 'submit' | 'result';

export interface RemoteFlags {
  dllInstalled?: boolean;
  allowCredentialAssist?: boolean;
  canInject?: boolean;
  submitAvailable?: boolean;
  scaffold?: boolean;
  requireLocalConfirm?: boolean;
}

export interface CredentialAssistState {
  phase: CredentialPhase;
  requestId: string | null;
  lastCode: string | null;
  lastMessage: string | null;
  remote: RemoteFlags | null;
}

export const IDLE_ASSIST: CredentialAssistState = { phase: 'idle', requestId: null, lastCode: null, lastMessage: null, remote: null };

export interface CredentialAssistPayload {
  phase: WirePhase;
  requestId: string;
  sameAccount?: boolean;
  envelopeB64?: string;
  message?: string;
  ok?: boolean;
  code?: string;
  flags: RemoteFlags;
}

/** Bounds on what the computer's side may hand us to keep and show. */
export const MAX_REQUEST_ID_CHARS = 128;
export const MAX_MESSAGE_CHARS = 200;
export const MAX_CODE_CHARS = 64;
const MAX_FIELD_BYTES = 65_535;
const MAGIC = 'TVN1';

const PHASES = new Set<string>(['request', 'accept', 'reject', 'submit', 'result']);
const FLAG_KEYS: Array<[keyof RemoteFlags, string]> = [
  ['dllInstalled', 'dll_installed'],
  ['allowCredentialAssist', 'allow_credential_assist'],
  ['canInject', 'can_inject'],
  ['submitAvailable', 'submit_available'],
  ['scaffold', 'scaffold'],
  ['requireLocalConfirm', 'require_local_confirm'],
];

function pickString(p: Record<string, unknown>, camel: string, snake: string): string | undefined {
  const a = p[camel];
  if (typeof a === 'string') return a;
  const b = p[snake];
  return typeof b === 'string' ? b : undefined;
}

function pickBool(p: Record<string, unknown>, camel: string, snake: string): boolean | undefined {
  const a = p[camel];
  if (typeof a === 'boolean') return a;
  const b = p[snake];
  return typeof b === 'boolean' ? b : undefined;
}

const bounded = (s: string | undefined, max: number): string | undefined => (s === undefined ? undefined : s.slice(0, max));

/** Reads an incoming payload; null for one that is to be dropped. */
export function parseCredentialAssist(raw: unknown): CredentialAssistPayload | null {
  if (!raw || typeof raw !== 'object' || Array.isArray(raw)) return null;
  const p = raw as Record<string, unknown>;
  const requestId = pickString(p, 'requestId', 'request_id');
  if (!requestId || requestId.length > MAX_REQUEST_ID_CHARS) return null;
  if (typeof p.phase !== 'string' || !PHASES.has(p.phase)) return null;
  const flags: RemoteFlags = {};
  for (const [camel, snake] of FLAG_KEYS) {
    const v = pickBool(p, camel, snake);
    if (v !== undefined) flags[camel] = v;
  }
  return {
    phase: p.phase as WirePhase,
    requestId,
    sameAccount: pickBool(p, 'sameAccount', 'same_account'),
    envelopeB64: pickString(p, 'envelopeB64', 'envelope_b64'),
    message: bounded(typeof p.message === 'string' ? p.message : undefined, MAX_MESSAGE_CHARS),
    ok: typeof p.ok === 'boolean' ? p.ok : undefined,
    code: bounded(typeof p.code === 'string' ? p.code : undefined, MAX_CODE_CHARS),
    flags,
  };
}

const RESULT_TEXTS: Record<string, string> = {
  ok: '成功',
  feature_disabled: '未开启登录凭据协助',
  not_installed: '未安装 Credential Provider',
  policy_denied: '策略禁止',
  user_reject: '对方已拒绝',
  timeout: '确认超时',
  expired: '已过期',
  logon_failed: '系统拒绝登录',
};

export function credentialResultText(code: string | null | undefined): string {
  if (!code) return '未知';
  return Object.hasOwn(RESULT_TEXTS, code) ? RESULT_TEXTS[code] : code;
}

export interface Tvn1Credentials {
  username: string;
  password?: string;
  domain: string;
}

/** The TVN1 envelope: magic, then user name, password and domain, each with a 2-byte length. */
export function buildTvn1Envelope(c: Tvn1Credentials): Uint8Array {
  const fields = [utf8(c.username), utf8(c.password ?? ''), utf8(c.domain)];
  if (fields.some((f) => f.length > MAX_FIELD_BYTES)) throw new Error('field too long');
  const out = new Uint8Array(4 + fields.reduce((n, f) => n + 2 + f.length, 0));
  out.set(utf8(MAGIC), 0);
  let at = 4;
  for (const f of fields) {
    out[at] = f.length >> 8;
    out[at + 1] = f.length & 0xff;
    out.set(f, at + 2);
    at += 2 + f.length;
  }
  return out;
}

export const buildProbeEnvelope = (requestId: string): string => bytesToBase64(utf8(`opaque-l3-vault|${requestId}|not-a-password`));

export function makeCredentialRequestId(now = Date.now()): string {
  const c = globalThis.crypto as Crypto | undefined;
  if (typeof c?.randomUUID === 'function') return `cred-${c.randomUUID()}`;
  return `cred-${now}-${Math.random().toString(36).slice(2, 10).padEnd(8, '0')}`;
}

export type AssistAction =
  | { type: 'request'; requestId: string }
  | { type: 'incoming'; payload: CredentialAssistPayload }
  | { type: 'submitting' }
  | { type: 'encodeFailed' }
  | { type: 'reset' };

/** The state after an action; replies move it from whatever phase it is in. */
export function credentialAssistReducer(s: CredentialAssistState, a: AssistAction): CredentialAssistState {
  switch (a.type) {
    case 'request':
      return { ...IDLE_ASSIST, phase: 'requesting', requestId: a.requestId };
    case 'submitting':
      return { ...s, phase: 'submitting' };
    case 'encodeFailed':
      return { ...s, phase: 'accepted' };
    case 'reset':
      return IDLE_ASSIST;
    case 'incoming': {
      const p = a.payload;
      switch (p.phase) {
        case 'accept':
          return { phase: 'accepted', requestId: p.requestId, lastCode: null, lastMessage: p.message || '被控已允许', remote: p.flags };
        case 'reject':
          return { phase: 'rejected', requestId: p.requestId, lastCode: p.code || 'user_reject', lastMessage: p.message || '被控已拒绝', remote: p.flags };
        case 'result':
          return { ...s, phase: 'result', requestId: p.requestId, lastCode: p.code || (p.ok === true ? 'ok' : 'feature_disabled'), lastMessage: p.message || null };
        default:
          return s;
      }
    }
  }
}

/** The toast for an incoming reply, or null for phases the phone ignores. */
export function incomingToast(p: CredentialAssistPayload): string | null {
  switch (p.phase) {
    case 'accept':
      return '被控已允许登录协助';
    case 'reject':
      return p.message || '登录协助被拒';
    case 'result':
      return p.ok === true ? '凭据提交成功' : p.message || p.code || '提交未完成（可能已入 vault）';
    default:
      return null;
  }
}

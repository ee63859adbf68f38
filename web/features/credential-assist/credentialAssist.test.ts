import { beforeEach, describe, expect, it } from 'vitest';
import { base64ToBytes } from '../../shared/base64';
import { buildProbeEnvelope, buildTvn1Envelope, credentialResultText, makeCredentialRequestId, MAX_MESSAGE_CHARS, parseCredentialAssist } from './credentialAssist';
import { CredentialAssistController } from './credentialAssistController';

describe('TVN1 envelope', () => {
  it('packs each field after its big-endian length', () => {
    expect([...buildTvn1Envelope({ username: 'ab', password: 'c', domain: '' })]).toEqual([0x54, 0x56, 0x4e, 0x31, 0, 2, 0x61, 0x62, 0, 1, 0x63, 0, 0]);
    const e = buildTvn1Envelope({ username: '用户', password: '', domain: 'D'.repeat(300) });
    expect(e.length).toBe(10 + 6 + 0 + 300);
    expect([e[4], e[5]]).toEqual([0, 6]);
    expect([e[12], e[13], e[14], e[15]]).toEqual([0, 0, 1, 44]);
  });

  it('takes fields of up to 65,535 bytes', () => {
    expect(buildTvn1Envelope({ username: 'u'.repeat(65_535), password: 'p', domain: '' }).length).toBe(10 + 65_535 + 1);
    expect(() => buildTvn1Envelope({ username: 'u'.repeat(65_536), password: 'p', domain: '' })).toThrow('field too long');
    expect(() => buildTvn1Envelope({ username: 'u', password: '密'.repeat(21_846), domain: '' })).toThrow('field too long');
  });

  it('probe is the base64 of a fixed marker around the request id', () => {
    expect(new TextDecoder().decode(base64ToBytes(buildProbeEnvelope('cred-1')))).toBe('opaque-l3-vault|cred-1|not-a-password');
  });

  it('request ids are cred- and a UUID', () => {
    expect(makeCredentialRequestId()).toMatch(/^cred-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  });
});

describe('parseCredentialAssist', () => {
  it('reads snake_case forms; camelCase wins only when of the right type', () => {
    expect(parseCredentialAssist({ phase: 'accept', request_id: 'r1', dll_installed: true, can_inject: 'yes', allowCredentialAssist: 1, allow_credential_assist: false })).toEqual({
      phase: 'accept',
      requestId: 'r1',
      sameAccount: undefined,
      envelopeB64: undefined,
      message: undefined,
      ok: undefined,
      code: undefined,
      flags: { dllInstalled: true, allowCredentialAssist: false },
    });
    expect(parseCredentialAssist({ phase: 'accept', requestId: 'a', request_id: 'b', dllInstalled: false, dll_installed: true })).toMatchObject({ requestId: 'a', flags: { dllInstalled: false } });
  });

  it.each([null, 'accept', [1], { phase: 'accept' }, { phase: 'hello', requestId: 'r' }, { phase: 'accept', requestId: 7 }, { phase: 'accept', requestId: 'x'.repeat(129) }, { phase: 'accept', requestId: '' }])(
    'drops %j',
    (p) => expect(parseCredentialAssist(p)).toBeNull(),
  );

  it('bounds texts from the computer', () => {
    expect(parseCredentialAssist({ phase: 'reject', requestId: 'r', message: 'm'.repeat(5_000), code: { c: 1 } })).toMatchObject({ message: 'm'.repeat(MAX_MESSAGE_CHARS), code: undefined });
  });

  it.each([
    ['ok', '成功'],
    ['feature_disabled', '未开启登录凭据协助'],
    ['logon_failed', '系统拒绝登录'],
    ['weird', 'weird'],
    ['toString', 'toString'],
    [null, '未知'],
  ])('result text of %s is %s', (code, text) => expect(credentialResultText(code)).toBe(text));
});

describe('credential assist handlers', () => {
  let sent: Array<{ kind: string; payload: Record<string, unknown> }>;
  let toasts: string[];
  let same: boolean;
  let sig: boolean;
  let ctl: CredentialAssistController;
  const last = () => sent.at(-1)!.payload;
  /** Asked and allowed; answers the request id. */
  const allowed = (): string => {
    ctl.request();
    const rid = last().requestId as string;
    ctl.handleIncoming({ phase: 'accept', requestId: rid });
    return rid;
  };

  beforeEach(() => {
    sent = [];
    toasts = [];
    same = true;
    sig = true;
    ctl = new CredentialAssistController({
      getSig: () => (sig ? { send: (m) => void sent.push(m as never) } : null),
      isSameAccount: () => same,
      showToast: (t) => toasts.push(t),
    });
  });

  it('runs request, accept, submit and result', () => {
    ctl.request();
    const rid = last().requestId as string;
    expect(last()).toEqual({ phase: 'request', requestId: rid, sameAccount: true });
    expect(ctl.getView()).toMatchObject({ busy: true, assist: { phase: 'requesting', requestId: rid } });

    ctl.handleIncoming({ phase: 'accept', request_id: rid, dll_installed: true });
    expect(ctl.getView()).toEqual({ busy: false, assist: { phase: 'accepted', requestId: rid, lastCode: null, lastMessage: '被控已允许', remote: { dllInstalled: true } } });

    const creds = { username: 'ab', password: 'c', domain: '' };
    ctl.submitTvn1(creds);
    expect(creds).not.toHaveProperty('password');
    expect(last()).toEqual({ phase: 'submit', requestId: rid, sameAccount: true, envelopeB64: 'VFZOMQACYWIAAWMAAA==' });
    expect(ctl.getView()).toMatchObject({ busy: true, assist: { phase: 'submitting' } });

    ctl.handleIncoming({ phase: 'result', requestId: rid, ok: true });
    expect(ctl.getView()).toMatchObject({ busy: false, assist: { phase: 'result', lastCode: 'ok', remote: { dllInstalled: true } } });
    expect(toasts).toEqual(['已请求登录协助，等待电脑确认…', '被控已允许登录协助', '已提交登录包 → 电脑 vault', '凭据提交成功']);
  });

  it.each([
    [{ phase: 'result', requestId: 'r', ok: false }, 'feature_disabled', '提交未完成（可能已入 vault）'],
    [{ phase: 'result', requestId: 'r', ok: false, code: 'logon_failed' }, 'logon_failed', 'logon_failed'],
    [{ phase: 'result', requestId: 'r', message: '稍后' }, 'feature_disabled', '稍后'],
    [{ phase: 'reject', requestId: 'r' }, 'user_reject', '登录协助被拒'],
    [{ phase: 'reject', requestId: 'r', code: 'policy_denied', message: '不行' }, 'policy_denied', '不行'],
  ])('reply %j sets the code %s and toasts %s', (p, code, toast) => {
    ctl.handleIncoming(p);
    expect(ctl.getView().assist.lastCode).toBe(code);
    expect(toasts).toEqual([toast]);
  });

  it('takes only the accept of its own open request', () => {
    // Nothing asked: an accept from any room member is dropped.
    ctl.handleIncoming({ phase: 'accept', requestId: 'cred-other' });
    expect(ctl.getView().assist.phase).toBe('idle');
    ctl.request();
    const rid = last().requestId as string;
    // Another id, or the right one after the request was answered, changes nothing.
    ctl.handleIncoming({ phase: 'accept', requestId: 'cred-stale' });
    expect(ctl.getView().assist).toMatchObject({ phase: 'requesting', requestId: rid });
    ctl.handleIncoming({ phase: 'reject', requestId: rid });
    ctl.handleIncoming({ phase: 'accept', requestId: rid });
    expect(ctl.getView().assist.phase).toBe('rejected');
    ctl.request();
    const next = last().requestId as string;
    ctl.handleIncoming({ phase: 'accept', requestId: rid });
    expect(ctl.getView().assist.phase).toBe('requesting');
    ctl.handleIncoming({ phase: 'accept', requestId: next });
    expect(ctl.getView().assist).toMatchObject({ phase: 'accepted', requestId: next });
    expect(toasts.filter((t) => t === '被控已允许登录协助')).toHaveLength(1);
  });

  it('ignores the phone\'s own phases and malformed payloads coming back', () => {
    for (const p of [{ phase: 'submit', requestId: 'r', envelopeB64: 'x' }, { phase: 'request', requestId: 'r' }, { phase: 'accept' }, 'junk']) ctl.handleIncoming(p);
    expect(ctl.getView().assist.phase).toBe('idle');
    expect(toasts).toEqual([]);
  });

  it('refuses without same account, signalling or a request id', () => {
    same = false;
    ctl.request();
    ctl.submitTvn1({ username: 'u', password: 'p', domain: '' });
    same = true;
    sig = false;
    ctl.request();
    sig = true;
    ctl.probe();
    expect(toasts).toEqual(['仅同账号可用', '仅同账号可用', '信令未就绪', '请先请求并获允许']);
    expect(sent).toEqual([]);
  });

  it('an envelope of many kilobytes reaches the computer as one valid base64 text', () => {
    allowed();
    const creds = { username: 'u'.repeat(65_535), password: 'p'.repeat(5_000), domain: 'CORP' };
    const want = buildTvn1Envelope(creds);
    ctl.submitTvn1(creds);
    const b64 = last().envelopeB64 as string;
    expect(b64).toMatch(/^[A-Za-z0-9+/]*={0,2}$/);
    expect(base64ToBytes(b64)).toEqual(want);
  });

  it('a field too long returns to accepted, and the password still leaves the object', () => {
    allowed();
    sent = [];
    const creds = { username: 'u'.repeat(65_536), password: 'p', domain: '' };
    ctl.submitTvn1(creds);
    expect(creds).not.toHaveProperty('password');
    expect(ctl.getView()).toMatchObject({ busy: false, assist: { phase: 'accepted' } });
    expect(toasts.at(-1)).toBe('编码失败: field too long');
    expect(sent).toEqual([]);
  });

  it('probe sends the marker envelope; reset returns to idle', () => {
    const r = allowed();
    ctl.probe();
    expect(last()).toEqual({ phase: 'submit', requestId: r, sameAccount: true, envelopeB64: buildProbeEnvelope(r) });
    expect(toasts.at(-1)).toBe('已发送测试 vault 包');
    ctl.reset();
    expect(ctl.getView()).toEqual({ busy: false, assist: { phase: 'idle', requestId: null, lastCode: null, lastMessage: null, remote: null } });
  });
});

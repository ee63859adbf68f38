import { describe, expect, it } from 'vitest';
import { classifyProblem, classifyRemoteOs, consentCard, errorLineShown, overlayProblem, remoteOsOf, stageText, toastDuration } from './screenRules';
import { closedLayers, openLayerIn } from './layers';

describe('problem classification', () => {
  it.each([
    ['turn: TURN credentials timeout', 'network', '网络不稳定'],
    ['decrypt: 密钥未就绪，请等待协商完成', 'generic', 'decrypt: 密钥未就绪，请等待协商完成'],
    ['decrypt: 画面解密失败（密钥不一致或分片损坏）。请两端退出会话重连，并确认 Mac/手机登录同一账号', 'auth', '登录已失效'],
    ['对方拒绝了远程控制请求', 'rejected', '对方拒绝了远程控制'],
    ['对方确认超时，连接已取消', 'timeout', '对方确认超时'],
    ['device offline', 'offline', '电脑当前不在线'],
    ['Screen Recording denied', 'permission', '电脑权限未就绪'],
  ])('%s', (err, kind, title) => {
    const p = classifyProblem(err, 'idle', 'joined-ack');
    expect([p?.kind, p?.title]).toEqual([kind, title]);
  });

  it('a long generic text becomes the hint, cut to 96 characters, under a fixed title', () => {
    const text = 'something went wrong in a part nobody expected at all, over and over and again';
    const p = classifyProblem(text, 'idle', 'joined-ack')!;
    expect(p.title).toBe('连接遇到问题');
    expect(p.hint).toBe(text.slice(0, 96));
    const longer = classifyProblem(`${text} ${text}`, 'idle', 'joined-ack')!;
    expect([longer.title, longer.hint]).toEqual(['连接遇到问题', `${text} ${text}`.slice(0, 96)]);
    expect(longer.hint).toHaveLength(96);
    expect(classifyProblem('kex pubkey roomId oops', 'idle', 'joined')!.title).toBe('oops');
  });

  it('confirm states and a closed signalling socket classify without a text', () => {
    expect(classifyProblem(null, 'rejected', 'joined')?.kind).toBe('rejected');
    expect(classifyProblem(null, 'timeout', 'joined')?.kind).toBe('timeout');
    expect(classifyProblem(null, 'idle', 'closed')?.kind).toBe('network');
    expect(classifyProblem(null, 'idle', 'joined')).toBeNull();
  });
});

describe('the progress overlay\'s problem', () => {
  it.each([
    // no picture: the error text is classified, the signalling status counting only with a text
    [{ hasVideo: false, err: 'oops', sigStatus: 'closed' }, 'network'],
    [{ hasVideo: false, err: null, sigStatus: 'closed' }, null],
    [{ hasVideo: false, err: null, sigStatus: 'error' }, null],
    [{ hasVideo: false, err: 'oops', sigStatus: 'joined-ack' }, 'generic'],
    // over a running picture the text is not classified
    [{ hasVideo: true, err: 'device offline', sigStatus: 'closed' }, null],
    [{ hasVideo: true, err: 'device offline', sigStatus: 'joined-ack', confirm: 'timeout' }, 'timeout'],
    [{ hasVideo: false, err: null, sigStatus: 'closed', confirm: 'rejected' }, 'rejected'],
  ] as const)('%j', (o, kind) => {
    const p = overlayProblem({ confirm: 'accepted', ...o });
    expect(p?.kind ?? null).toBe(kind);
  });
});

describe('screen texts', () => {
  it('stage texts, first that holds', () => {
    const base = { confirm: 'accepted' as const, sigStatus: 'joined-ack', kexDone: false, chOpen: false, ready: false };
    expect(stageText({ ...base, confirm: 'waiting' })).toBe('等待对方确认…');
    expect(stageText({ ...base, sigStatus: 'reconnecting' })).toBe('正在重新连接…');
    expect(stageText({ ...base, sigStatus: null })).toBe('正在连接…');
    expect(stageText({ ...base, kexDone: true, chOpen: true, ready: true })).toBe('正在接收画面…');
    expect(stageText({ ...base, kexDone: true })).toBe('优化连接路径…');
    expect(stageText(base)).toBe('安全连接中…');
  });

  it('consent cards', () => {
    const o = { gaveUp: false, hasVideo: false, confirm: 'waiting' as const, sameAccount: false, err: null };
    expect(consentCard(o)).toEqual({ kind: 'calling' });
    expect(consentCard({ ...o, sameAccount: true })).toBeNull();
    expect(consentCard({ ...o, confirm: 'timeout', sameAccount: true })).toEqual({ kind: 'refused', title: '连接超时（对方电脑可能未在线）' });
    expect(consentCard({ ...o, confirm: 'timeout' })).toEqual({ kind: 'refused', title: '对方未接听（超时）' });
    expect(consentCard({ ...o, confirm: 'idle', gaveUp: true })?.kind).toBe('gave-up');
    // over the frozen picture of a recovery that gave up too, with its text
    const text = '连接已断开，自动重连未成功 — 可点一键重连或返回列表';
    expect(consentCard({ ...o, confirm: 'accepted', gaveUp: true, hasVideo: true, err: text })).toEqual({ kind: 'gave-up', text });
  });

  it('the error line hides the file panel texts; toasts are cut over a picture', () => {
    expect(errorLineShown('MOBILE_NO_FOLDER x', false)).toBe(false);
    expect(errorLineShown('boom', true)).toBe(false);
    expect(errorLineShown('boom', false)).toBe(true);
    expect([toastDuration(undefined, false), toastDuration(1_800, true), toastDuration(900, true)]).toEqual([1_800, 1_400, 900]);
  });

  it.each([
    ['Darwin', 'macos'],
    ['Windows_NT', 'windows'],
    ['', 'linux'],
    ['MacOS 14', 'macos'],
  ])('remote OS %s', (v, os) => expect(classifyRemoteOs(v)).toBe(os));

  it.each([
    // query, stored, class
    ['', null, 'macos'],
    [null, null, 'macos'],
    [null, 'Windows_NT', 'windows'],
    ['linux', 'windows', 'linux'],
  ])('remote OS from the query %j, else the stored %j', (q, stored, os) => expect(remoteOsOf(q, stored)).toBe(os));

  it('opening the keyboard closes the panels it excludes; chat closes the keyboard', () => {
    let l = openLayerIn(closedLayers(), 'ops');
    l = openLayerIn({ ...l, files: true, terminal: true }, 'keyboard');
    expect([l.ops, l.files, l.terminal, l.keyboard]).toEqual([false, false, false, true]);
    l = openLayerIn(l, 'chat');
    expect([l.keyboard, l.chat]).toEqual([false, true]);
  });
});

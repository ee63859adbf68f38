import { act, StrictMode } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useAuthStore } from '../shared/auth/authStore';
import type { SessionRefs } from './linkState';
import type { SessionContextValue } from './sessionContext';
import { toggleMicUplink, useSessionController, type PendingConfirm, type ScreenRoute } from './useSessionController';

const post = vi.hoisted(() => vi.fn());
vi.mock('../shared/api/client', () => ({ api: { post } }));

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

interface Rig {
  ctx: SessionContextValue;
  refs: SessionRefs;
  back: () => void;
  pending: () => PendingConfirm | null;
  events: string[];
  sent: Array<{ kind: string; payload?: unknown }>;
  nav: ReturnType<typeof vi.fn>;
  peer: { close: ReturnType<typeof vi.fn>; startOffer: ReturnType<typeof vi.fn> };
  sig: { send: ReturnType<typeof vi.fn>; close: ReturnType<typeof vi.fn> };
  unmount: () => void;
}

let root: Root;
let el: HTMLDivElement;
let mounted = false;

function mount(route: Partial<ScreenRoute> = {}, { strict = false } = {}): Rig {
  const events: string[] = [];
  const sent: Rig['sent'] = [];
  const nav = vi.fn((to: string | number) => events.push(`nav ${to}`));
  const sig = {
    send: vi.fn((m: { kind: string; payload?: unknown }) => {
      events.push(`send ${m.kind}`);
      sent.push(m);
    }),
    close: vi.fn(() => events.push('sig close')),
  };
  const peer = {
    close: vi.fn(() => events.push('peer close')),
    startOffer: vi.fn(() => Promise.resolve()),
    send: () => true,
    sendMedia: () => true,
  };
  post.mockImplementation((path: string) => {
    events.push(`post ${path}`);
    return Promise.resolve();
  });
  const got: { ctx?: SessionContextValue; refs?: SessionRefs; back?: () => void; pending?: PendingConfirm | null } = {};
  const full: ScreenRoute = { room: 'r1', serviceSessionId: 's-1', sameAccount: false, remoteOs: 'macos', ...route };
  function Probe() {
    const c = useSessionController(full, nav);
    got.ctx = c.ctx;
    got.refs = c.refs;
    got.back = c.back;
    got.pending = c.pendingConfirm;
    return null;
  }
  act(() => root.render(strict ? <StrictMode><Probe /></StrictMode> : <Probe />));
  mounted = true;
  const ctx = got.ctx!;
  const refs = got.refs!;
  refs.sigRef.current = sig as never;
  refs.peerRef.current = peer as never;
  ctx.entries.provide({ stopMicUplink: () => void events.push('mic stop') });
  return {
    ctx,
    refs,
    back: got.back!,
    pending: () => got.pending ?? null,
    events,
    sent,
    nav,
    peer,
    sig,
    unmount: () => {
      act(() => root.unmount());
      mounted = false;
    },
  };
}

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
  post.mockReset();
  useAuthStore.setState({ accessToken: 'tok' });
  el = document.createElement('div');
  document.body.appendChild(el);
  root = createRoot(el);
});
afterEach(() => {
  if (mounted) act(() => root.unmount());
  mounted = false;
  el.remove();
  vi.useRealTimers();
});

describe('leaving', () => {
  it.each([
    // service session id, microphone on, events before the close delay
    ['s-1', true, ['post /api/sessions/s-1/end', 'mic stop', 'send bye', 'nav -1']],
    [null, false, ['send bye', 'nav -1']],
  ] as const)('with session id %s and the microphone %s', (id, mic, before) => {
    const r = mount({ serviceSessionId: id });
    if (mic) r.ctx.store.setState({ micOn: true });
    act(() => r.ctx.leave('toolbar_exit'));
    expect(r.events).toEqual(before);
    expect(r.sent.at(-1)).toEqual({ kind: 'bye', payload: { reason: 'toolbar_exit' } });
    expect(r.ctx.store.getState().micOn).toBe(false);
    // the screen goes away; the link still closes 80 ms later, peer first
    r.unmount();
    vi.advanceTimersByTime(79);
    expect(r.events).not.toContain('peer close');
    vi.advanceTimersByTime(1);
    expect(r.events.slice(before.length)).toEqual(['peer close', 'sig close']);
  });

  it('goes on past failures of the session end, the farewell and the peer', async () => {
    const r = mount();
    post.mockImplementation(() => Promise.reject(new Error('offline')));
    r.sig.send.mockImplementation(() => {
      throw new Error('socket gone');
    });
    r.peer.close.mockImplementation(() => {
      throw new Error('closed twice');
    });
    act(() => r.ctx.leave('back'));
    await Promise.resolve();
    expect(r.nav).toHaveBeenCalledWith(-1);
    vi.advanceTimersByTime(80);
    expect(r.sig.close).toHaveBeenCalledTimes(1);
  });

  it('runs once: a second tap on any way out neither says bye again nor goes back a second entry', () => {
    const r = mount();
    act(() => r.ctx.leave('back'));
    act(() => r.ctx.leave('confirm_cancel'));
    act(() => r.back());
    expect(r.nav).toHaveBeenCalledTimes(1);
    expect(r.sent.filter((m) => m.kind === 'bye')).toEqual([{ kind: 'bye', payload: { reason: 'back' } }]);
    expect(post).toHaveBeenCalledTimes(1);
  });

  it("the error line's way back leaves as the header's back button does", () => {
    const r = mount();
    act(() => r.back());
    act(() => r.back());
    act(() => r.ctx.leave('back'));
    vi.advanceTimersByTime(200);
    expect(r.events).toEqual(['post /api/sessions/s-1/end', 'send bye', 'nav -1', 'peer close', 'sig close']);
    expect(r.sent).toEqual([{ kind: 'bye', payload: { reason: 'back' } }]);
  });

  it('any other way away (history back, a link elsewhere) ends the session once, before the link closes', async () => {
    const r = mount();
    r.ctx.store.setState({ micOn: true });
    r.unmount();
    expect(r.refs.sigRef.current).toBeNull(); // taken from the link's teardown
    await Promise.resolve();
    expect(r.events).toEqual(['post /api/sessions/s-1/end', 'mic stop', 'send bye']);
    expect(r.sent).toEqual([{ kind: 'bye', payload: { reason: 'back' } }]);
    vi.advanceTimersByTime(80);
    expect(r.events.slice(3)).toEqual(['peer close', 'sig close']);
    expect(r.nav).not.toHaveBeenCalled();
  });

  it('a leave before the unmount is not repeated by it', async () => {
    const r = mount();
    act(() => r.ctx.leave('toolbar_exit'));
    r.unmount();
    await Promise.resolve();
    vi.advanceTimersByTime(80);
    expect(post).toHaveBeenCalledTimes(1);
    expect(r.sent.filter((m) => m.kind === 'bye')).toHaveLength(1);
  });

  it("strict mode's trial unmount says nothing; the real one does", async () => {
    const r = mount({}, { strict: true });
    await Promise.resolve();
    expect(post).not.toHaveBeenCalled();
    expect(r.sent).toEqual([]);
    r.unmount();
    await Promise.resolve();
    expect(post).toHaveBeenCalledTimes(1);
    expect(r.sent).toEqual([{ kind: 'bye', payload: { reason: 'back' } }]);
  });

  it.each([
    ['a leave', (r: Rig) => (act(() => r.ctx.leave('back')), r.unmount())],
    ['any other way away', (r: Rig) => r.unmount()],
  ] as const)('%s first hands the input its releases, with the link being left, open until the close 80 ms later', async (_, away) => {
    const r = mount();
    const sent: string[] = [];
    (r.peer as unknown as { send: (b: Uint8Array) => boolean }).send = (b) => (sent.push(new TextDecoder().decode(b)), true);
    let via: ((bytes: Uint8Array) => boolean) | null = null;
    r.ctx.entries.provide({
      releaseInput: async (send) => {
        r.events.push('release input');
        via = send;
      },
    });
    away(r);
    await vi.advanceTimersByTimeAsync(0);
    expect(r.events.indexOf('release input')).toBeLessThan(r.events.indexOf('send bye'));
    // taken from the link's teardown: the farewell closes it
    expect(r.refs.peerRef.current).toBeNull();
    expect(via!(new TextEncoder().encode('up'))).toBe(true);
    expect(sent).toEqual(['up']);
    vi.advanceTimersByTime(80);
    expect(r.events.slice(-2)).toEqual(['peer close', 'sig close']);
  });

  it.each([
    ['a leave', (r: Rig) => (act(() => r.ctx.leave('back')), r.unmount())],
    ['any other way away', (r: Rig) => r.unmount()],
  ] as const)('%s says bye only once the releases have left "ctrl" of the link being left, which the computer drops on bye', async (_, away) => {
    const r = mount();
    const peer = r.peer as unknown as { send: (b: Uint8Array) => boolean; ctrlFlushed: () => Promise<void> };
    peer.send = (b) => (r.events.push(`ctrl ${new TextDecoder().decode(b)}`), true);
    let flushed!: () => void;
    peer.ctrlFlushed = () => new Promise<void>((done) => (flushed = () => (r.events.push('ctrl flushed'), done())));
    let sealed!: () => void;
    r.ctx.entries.provide({
      // the release is sealed by a native call first
      releaseInput: (send) => new Promise<void>((done) => (sealed = () => (send(new TextEncoder().encode('KeyUp')), done()))),
    });
    away(r);
    await vi.advanceTimersByTimeAsync(10);
    expect(r.events).not.toContain('send bye');
    sealed();
    await vi.advanceTimersByTimeAsync(10);
    expect(r.events).not.toContain('send bye');
    flushed();
    await vi.advanceTimersByTimeAsync(0);
    expect(r.events.slice(-3)).toEqual(['ctrl KeyUp', 'ctrl flushed', 'send bye']);
    vi.advanceTimersByTime(80);
    expect(r.events.slice(-2)).toEqual(['peer close', 'sig close']);
  });

  it('a release that never gets sealed holds bye back for a second, no longer', async () => {
    const r = mount();
    r.ctx.entries.provide({ releaseInput: () => new Promise<void>(() => {}) });
    act(() => r.ctx.leave('back'));
    // longer than the close delay: a busy bridge seals a release late, and the key must not stay held
    await vi.advanceTimersByTimeAsync(999);
    expect(r.sent).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(r.sent).toEqual([{ kind: 'bye', payload: { reason: 'back' } }]);
    await vi.advanceTimersByTimeAsync(80);
    expect(r.events.slice(-2)).toEqual(['peer close', 'sig close']);
  });

  it('signed out meanwhile: bye, but no session-end call', async () => {
    const r = mount();
    useAuthStore.setState({ accessToken: null });
    r.unmount();
    await Promise.resolve();
    expect(post).not.toHaveBeenCalled();
    expect(r.sent).toEqual([{ kind: 'bye', payload: { reason: 'back' } }]);
  });
});

describe('toasts and the buffering notice', () => {
  it('a toast over a running picture ends after 1,400 ms; a newer text is not cut by an older timer', () => {
    const r = mount();
    const toast = () => r.ctx.store.getState().toast;
    r.ctx.call('showToast', 'a');
    vi.advanceTimersByTime(1_799);
    expect(toast()).toBe('a');
    vi.advanceTimersByTime(1);
    expect(toast()).toBeNull();
    r.ctx.store.setState({ hasVideo: true });
    r.ctx.call('showToast', 'b', 1_800);
    vi.advanceTimersByTime(1_000);
    r.ctx.call('showToast', 'c', 5_000);
    vi.advanceTimersByTime(1_399);
    expect(toast()).toBe('c');
    vi.advanceTimersByTime(1);
    expect(toast()).toBeNull();
  });

  it.each([
    // reason, text given, shown text, ends after
    ['display', '  ', null, 12_000],
    ['network', ' 优化中 ', '优化中', 20_000],
    ['frozen', undefined, null, 20_000],
  ] as const)('a %s notice with text %j', (reason, text, shown, maxMs) => {
    const r = mount();
    r.ctx.showBuffering(reason, text);
    expect(r.ctx.store.getState().buffering).toMatchObject({ reason, text: shown });
    vi.advanceTimersByTime(maxMs - 1);
    expect(r.ctx.store.getState().buffering).not.toBeNull();
    vi.advanceTimersByTime(1);
    expect(r.ctx.store.getState().buffering).toBeNull();
  });

  it('picture statistics clear a shown notice, and a new notice cancels the old end', () => {
    const r = mount();
    r.ctx.showBuffering('display');
    act(() => r.ctx.setStats({ fps: 20, srcWidth: 10, srcHeight: 10, dropped: 0 }));
    expect(r.ctx.store.getState().buffering).toBeNull();
    r.ctx.showBuffering('display');
    vi.advanceTimersByTime(11_000);
    r.ctx.showBuffering('network');
    vi.advanceTimersByTime(1_000);
    expect(r.ctx.store.getState().buffering?.reason).toBe('network');
  });
});

describe('reconnect', () => {
  const keyed = (r: Rig) => {
    r.refs.kexDoneRef.current = true;
    r.refs.confirmAcceptedRef.current = true;
    r.ctx.store.setState({ sigStatus: 'joined-ack' });
  };

  it('with a link: nudge, notice, error cleared, an offer with an ICE restart', () => {
    const r = mount();
    keyed(r);
    const nudge = vi.fn();
    const restart = vi.fn();
    r.ctx.entries.provide({ onManualReconnect: nudge, restartLink: restart });
    r.ctx.setErr('连接异常');
    r.ctx.reconnect();
    const st = r.ctx.store.getState();
    expect(nudge).toHaveBeenCalledTimes(1);
    expect([st.buffering?.reason, st.buffering?.text, st.err, st.gaveUp]).toEqual(['reconnect', '正在重新连接…', null, false]);
    expect(r.peer.startOffer).toHaveBeenCalledWith({ iceRestart: true });
    expect(restart).not.toHaveBeenCalled();
  });

  it('the ICE restart goes through the running link, which fetches its TURN credentials again', () => {
    const r = mount();
    keyed(r);
    const restartIce = vi.fn(async () => {});
    r.ctx.entries.provide({ restartLinkIce: restartIce, linkKeysDisagree: () => false });
    r.ctx.reconnect();
    expect(restartIce).toHaveBeenCalledTimes(1);
    expect(r.peer.startOffer).not.toHaveBeenCalled();
  });

  it('without a link: gives up with its own text and no notice', () => {
    const r = mount();
    keyed(r);
    r.refs.peerRef.current = null;
    r.ctx.reconnect();
    const st = r.ctx.store.getState();
    expect([st.gaveUp, st.buffering, st.err]).toEqual([true, null, '会话未就绪，请返回设备列表重连']);
  });

  it.each([
    ['no key yet', (r: Rig) => { r.refs.confirmAcceptedRef.current = true; }, 'accepted'],
    ['consent timed out', (r: Rig) => { r.refs.kexDoneRef.current = true; r.ctx.store.setState({ confirmState: 'timeout' }); }, 'idle'],
    ['signalling given up', (r: Rig) => { keyed(r); r.ctx.store.setState({ sigStatus: 'closed', confirmState: 'accepted' }); }, 'accepted'],
    ['keys that disagree', (r: Rig) => { keyed(r); r.ctx.entries.provide({ linkKeysDisagree: () => true }); }, 'accepted'],
  ] as const)('with %s: the link starts over instead of an ICE restart that mends nothing', (_name, arrange, confirm) => {
    const r = mount();
    r.ctx.store.setState({ confirmState: 'accepted' });
    arrange(r);
    const restart = vi.fn();
    // the recovery's reset (and with it the JPEG lock's) comes first here too
    const nudge = vi.fn();
    r.ctx.entries.provide({ restartLink: restart, onManualReconnect: nudge });
    r.ctx.setErr('对方未响应：电脑可能未开机或未运行远控应用');
    r.ctx.reconnect();
    const st = r.ctx.store.getState();
    expect(restart).toHaveBeenCalledTimes(1);
    expect(nudge).toHaveBeenCalledTimes(1);
    expect(r.peer.startOffer).not.toHaveBeenCalled();
    expect([st.err, st.gaveUp, st.confirmState, st.buffering?.reason]).toEqual([null, false, confirm, 'reconnect']);
  });
});

describe('privacy, power and input', () => {
  it.each([
    ['lockOnEnd', '结束会话后将锁屏电脑', '已取消结束锁屏'],
    ['muteHost', '已请求被控静音', '已取消被控静音'],
    ['privacyBlackout', '已请求被控防窥', '已关闭被控防窥'],
    ['streamBlack', '已请求推流黑屏', '已关闭推流黑屏'],
  ] as const)('%s sends all five values with the flipped one', (key, on, off) => {
    const r = mount();
    r.ctx.togglePrivacy(key);
    const base = { lockOnEnd: false, muteHost: false, privacyBlackout: false, streamBlack: false, clipboardSync: true };
    expect(r.sent.at(-1)).toEqual({ kind: 'privacy-control', payload: { ...base, [key]: true } });
    expect(r.ctx.store.getState().toast).toBe(on);
    r.ctx.togglePrivacy(key);
    expect(r.sent.at(-1)).toEqual({ kind: 'privacy-control', payload: base });
    expect(r.ctx.store.getState().toast).toBe(off);
    expect(localStorage.getItem('dravik/autoClipboard')).toBeNull();
  });

  it('the clipboard switch starts from the setting and stores "true" or "false"', () => {
    localStorage.setItem('dravik/autoClipboard', '0');
    const r = mount();
    r.ctx.togglePrivacy('clipboardSync');
    expect(localStorage.getItem('dravik/autoClipboard')).toBe('true');
    expect(r.ctx.store.getState().toast).toBe('已开启剪贴板同步');
    r.ctx.togglePrivacy('clipboardSync');
    expect(localStorage.getItem('dravik/autoClipboard')).toBe('false');
    expect(r.sent.at(-1)?.payload).toMatchObject({ clipboardSync: false });
    expect(r.ctx.store.getState().toast).toBe('已关闭剪贴板同步（两端）');
    // a send that throws is ignored
    r.sig.send.mockImplementation(() => {
      throw new Error('gone');
    });
    expect(() => r.ctx.togglePrivacy('muteHost')).not.toThrow();
  });

  it.each([
    ['restart', '请求电脑重启？对方需确认后才会执行。', '已发送重启请求，等待对方确认'],
    ['shutdown', '请求电脑关机？对方需确认。关机后需 WOL 或现场开机。', '已发送关机请求，等待对方确认'],
  ] as const)('a %s request asks first and is sent only when ready and agreed', (action, question, done) => {
    const r = mount();
    act(() => r.ctx.powerAction(action));
    expect(r.pending()).toBeNull();
    r.ctx.store.setState({ chState: 'open', kexState: 'done' });
    act(() => r.ctx.powerAction(action));
    expect(r.pending()?.text).toBe(question);
    expect(r.sent).toEqual([]);
    act(() => r.pending()!.onYes());
    expect(r.sent).toEqual([{ kind: 'power-action', payload: { action } }]);
    expect(r.ctx.store.getState().toast).toBe(done);
  });

  it('locking input tells how to take a screenshot; unlocking says nothing', () => {
    const r = mount();
    r.ctx.switchInput(false);
    expect([r.ctx.store.getState().inputEnabled, r.ctx.store.getState().toast]).toEqual([false, '已锁定输入，可长按画面截图']);
    r.ctx.store.setState({ toast: null });
    r.ctx.switchInput(true);
    expect([r.ctx.store.getState().inputEnabled, r.ctx.store.getState().toast]).toEqual([true, null]);
  });
});

describe('the microphone switch', () => {
  it('refuses before ready, sends as sound (media, bounded "ctrl" fallback), and reports start failures', async () => {
    const r = mount();
    const toast = () => r.ctx.store.getState().toast;
    let sender: ((f: Uint8Array) => boolean) | null = null;
    const start = vi.fn(async (send: (f: Uint8Array) => boolean) => {
      sender = send;
    });
    r.ctx.entries.provide({ startMicUplink: start });
    await toggleMicUplink(r.ctx);
    expect([start.mock.calls.length, toast()]).toEqual([0, '连接未就绪，无法开启语音']);

    r.refs.chOpenRef.current = true;
    r.refs.kexDoneRef.current = true;
    const sound = vi.spyOn(r.ctx, 'sendSoundFrame').mockReturnValue(true);
    const ctrl = vi.spyOn(r.ctx, 'sendFrame').mockReturnValue(true);
    await toggleMicUplink(r.ctx);
    expect([r.ctx.store.getState().micOn, toast()]).toEqual([true, '麦克风已开启 · 对方可听到你说话']);
    expect(sender!(new Uint8Array([1]))).toBe(true);
    expect([sound.mock.calls.length, ctrl.mock.calls.length]).toEqual([1, 0]);

    await toggleMicUplink(r.ctx);
    expect([r.ctx.store.getState().micOn, toast(), r.events.at(-1)]).toEqual([false, '麦克风已关闭', 'mic stop']);

    start.mockRejectedValueOnce(new Error('NotAllowedError'));
    await toggleMicUplink(r.ctx);
    expect([r.ctx.store.getState().micOn, toast()]).toEqual([false, '无法打开麦克风: NotAllowedError']);
  });
});

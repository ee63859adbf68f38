import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { SessionContext, type SessionContextValue } from './sessionContext';
import { ConsentOverlay, ErrorLine, ProgressOverlay } from './SessionOverlays';
import { createSessionStore, type SessionCoreState } from './sessionStore';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root;
let el: HTMLDivElement;

beforeEach(() => {
  el = document.createElement('div');
  document.body.appendChild(el);
  root = createRoot(el);
});
afterEach(() => {
  act(() => root.unmount());
  el.remove();
});

function show(state: Partial<SessionCoreState>, sameAccount = false) {
  const store = createSessionStore(true);
  store.setState(state);
  const ctx = {
    store,
    sameAccount,
    leave: vi.fn(),
    reconnect: vi.fn(),
    setErr: (e: string | null) => store.setState({ err: e }),
  } as unknown as SessionContextValue;
  const onBack = vi.fn();
  act(() =>
    root.render(
      <SessionContext.Provider value={ctx}>
        <ProgressOverlay />
        <ConsentOverlay />
        <ErrorLine onBack={onBack} />
      </SessionContext.Provider>,
    ),
  );
  const q = (id: string) => el.querySelector(`[data-testid=${id}]`);
  const press = (within: string, label: string) => {
    const b = [...(q(within)?.querySelectorAll('button') ?? [])].find((x) => x.textContent === label || x.getAttribute('aria-label') === label);
    if (!b) throw new Error(`no button ${label} in ${within}`);
    act(() => b.click());
  };
  const buttons = (within: string) => [...(q(within)?.querySelectorAll('button') ?? [])].map((b) => b.textContent);
  return { ctx, store, onBack, q, press, buttons };
}

describe('the progress overlay', () => {
  it.each([
    // state, title, buttons
    [{}, '正在连接…', ['退出远控']],
    [{ hasVideo: true }, null, null],
    [{ hasVideo: true, buffering: { reason: 'display', text: null, startedAt: 0 } }, '正在切换屏幕…', ['退出远控']],
    [{ hasVideo: true, buffering: { reason: 'frozen', text: '稍候', startedAt: 0 }, err: 'device offline' }, '稍候', ['退出远控']],
    [{ err: 'turn: TURN credentials timeout' }, '网络不稳定', ['一键重连', '返回']],
    [{ err: 'device offline' }, '电脑当前不在线', ['返回设备列表', '再试一次']],
    [{ err: '401 token' }, '登录已失效', ['返回']],
  ] as const)('%j', (state, title, buttons) => {
    const s = show(state as Partial<SessionCoreState>);
    expect(s.q('session-progress-title')?.textContent ?? null).toBe(title);
    expect(s.q('session-progress') ? s.buttons('session-progress') : null).toEqual(buttons);
  });

  it('its buttons leave with confirm_cancel or run the reconnect action', () => {
    const s = show({ err: 'device offline' });
    s.press('session-progress', '返回设备列表');
    s.press('session-progress', '再试一次');
    expect(s.ctx.leave).toHaveBeenCalledWith('confirm_cancel');
    expect(s.ctx.reconnect).toHaveBeenCalledTimes(1);
    const plain = show({});
    plain.press('session-progress', '退出远控');
    expect(plain.ctx.leave).toHaveBeenCalledWith('confirm_cancel');
  });
});

describe('the consent overlay', () => {
  it('the calling card cancels with confirm_cancel; giving up offers reconnect and the list', () => {
    const calling = show({ confirmState: 'waiting' });
    expect(calling.q('session-consent')?.getAttribute('data-card')).toBe('calling');
    calling.press('session-consent', '取消呼叫');
    expect(calling.ctx.leave).toHaveBeenCalledWith('confirm_cancel');

    const gone = show({ gaveUp: true, confirmState: 'accepted' });
    expect(gone.q('session-consent')?.textContent).toContain('连接不稳定或被控端推流暂停。可一键重连，或返回设备列表后重新配对。');
    gone.press('session-consent', '一键重连');
    gone.press('session-consent', '返回列表');
    expect([gone.ctx.reconnect, gone.ctx.leave].map((f) => (f as ReturnType<typeof vi.fn>).mock.calls)).toEqual([[[]], [['confirm_cancel']]]);
    // the error line steps aside while recovery has given up
    expect(show({ gaveUp: true, err: '连接异常' }).q('session-error')).toBeNull();
  });

  it('a same-account session shows no calling card', () => {
    expect(show({ confirmState: 'waiting' }, true).q('session-consent')).toBeNull();
  });
});

describe('the error line', () => {
  it.each([
    ['连接异常，请一键重连', ['一键重连', '返回', '×']],
    ['something else', ['×']],
  ])('%s offers %j', (err, buttons) => {
    expect(show({ err }).buttons('session-error')).toEqual(buttons);
  });

  it('"返回" calls the screen\'s back, the leave of the header\'s back button; "×" clears the text', () => {
    const s = show({ err: '暂无画面' });
    s.press('session-error', '返回');
    expect([s.onBack.mock.calls.length, (s.ctx.leave as ReturnType<typeof vi.fn>).mock.calls.length]).toEqual([1, 0]);
    s.press('session-error', '一键重连');
    expect(s.ctx.reconnect).toHaveBeenCalledTimes(1);
    s.press('session-error', '关闭提示');
    expect([s.store.getState().err, s.q('session-error')]).toEqual([null, null]);
  });

  it('stays away for the file panel\'s own texts', () => {
    expect(show({ err: 'Folder picker not available' }).q('session-error')).toBeNull();
  });
});

// @vitest-environment jsdom
import { afterEach, describe, expect, it } from 'vitest';
import { parseBridgeStatus } from './nativeBridge';
import { checklist, controlledPageState, figures, waitingPageState, type RoomStateInput } from './pageState';
import { nativeStatus } from './testing/fakes';

afterEach(() => {
  delete window.TelvaneControlled;
});

const bridge = (patch: Record<string, unknown> = {}) => parseBridgeStatus(JSON.stringify(patch));
const base: RoomStateInput = {
  err: null,
  bridge: true,
  bridgeStatus: bridge({ captureRunning: true, a11yReady: true }),
  frameSource: 'capture',
  a11y: true,
  sigStatus: 'joined-ack',
  kexState: 'done',
  captureFrames: 3,
  chState: 'open',
};

describe('the page state', () => {
  it.each<[string, Partial<RoomStateInput>, string]>([
    ['an error wins', { err: 'x', bridge: false }, 'error'],
    ['no bridge', { bridge: false }, 'need_bridge'],
    ['no capture', { bridgeStatus: bridge(), frameSource: 'fallback' }, 'need_capture'],
    ['no accessibility service', { a11y: false }, 'need_a11y'],
    ['signalling not joined', { sigStatus: 'reconnecting' }, 'connecting'],
    ['key not derived', { kexState: 'sent' }, 'connecting'],
    ['frames going out', {}, 'streaming'],
    ['capture running, status pictures only', { frameSource: 'fallback' }, 'fallback'],
    ['channel not open yet', { chState: 'closed' }, 'waiting_pc'],
  ])('%s', (_n, patch, state) => {
    expect(controlledPageState({ ...base, ...patch })).toBe(state);
  });

  it('waiting mode: ready with capture or accessibility, else what is missing', () => {
    expect(waitingPageState(null)).toBe('need_bridge');
    window.TelvaneControlled = { isA11yActive: () => false };
    expect(waitingPageState(bridge())).toBe('need_capture');
    window.TelvaneControlled = { isA11yActive: () => true };
    expect(waitingPageState(bridge())).toBe('waiting_pc');
  });

  it('the checklist takes capture and accessibility from the bridge status in either mode', () => {
    window.TelvaneControlled = { isA11yActive: () => false };
    const ready = (rows: ReturnType<typeof checklist>) => rows.filter((r) => r.ready).map((r) => r.label);
    // Waiting mode: no room yet, but the poll stored what the bridge reported.
    expect(ready(checklist(null, bridge({ captureRunning: true, a11yReady: true })))).toEqual(['被控组件', '屏幕录制', '无障碍（点击注入）']);
    expect(ready(checklist(null, null))).toEqual(['被控组件']);
    expect(ready(checklist(base))).toEqual(['被控组件', '屏幕录制', '无障碍（点击注入）', '安全连接', '画面已送出']);
  });

  it('coerces the bridge status and takes unreadable text as none', () => {
    expect(parseBridgeStatus('{not json')).toBeNull();
    expect(parseBridgeStatus('[1]')).toBeNull();
    expect(bridge({ captureRunning: 1, lastFrameWidth: '1080', screenHeight: 'tall', codec: 'vp8' })).toMatchObject({
      captureRunning: true,
      lastFrameWidth: 1080,
      screenHeight: 0,
      codec: 'jpeg',
    });
  });

  it('shows the native queue as injected when there is no bridge', () => {
    const v = { frameSource: 'fallback' as const, captureFrames: 0, inputEvents: 3, audioFrames: 0 };
    expect(figures(v, null, nativeStatus({ pendingGestures: 2 })).map((f) => f.value)).toEqual(['回退', '0', '3', '2', '0', '—']);
    expect(figures(null, null, null).map((f) => f.value)).toEqual(['—', '0', '0', '—', '0', '—']);
  });
});

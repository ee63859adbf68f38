// What the controlled page shows: its state, headline, checklist and figures, from the views.
import { hasControlledBridge, bridgeFlag, type BridgeStatus } from './nativeBridge';
import type { FrameSource, KeyState, RoomView } from './roomView';
import type { ControlledStatus } from './status';

export type PageState =
  | 'need_bridge'
  | 'need_capture'
  | 'need_a11y'
  | 'connecting'
  | 'waiting_pc'
  | 'streaming'
  | 'fallback'
  | 'error'
  | 'ended'
  | 'need_login';

const STATE_TEXTS: Record<string, string> = {
  need_bridge: '需要安装完整 App 包',
  need_capture: '请允许屏幕录制',
  need_a11y: '请开启无障碍权限',
  connecting: '正在连接…',
  waiting_pc: '等待电脑接入…',
  streaming: '正在共享屏幕',
  fallback: '仅状态画面（请授权录屏）',
  error: '连接异常',
  ended: '会话已结束',
  need_login: '请先登录',
};

export const stateText = (s: string): string => STATE_TEXTS[s] ?? '准备中…';

const STATE_LINES: Record<string, string> = {
  streaming: '电脑可以看到并操作本机屏幕。请保持本页在前台。',
  waiting_pc: '权限就绪，等待电脑用同一账号连接。',
  need_capture: '点击下方「允许录屏」，在系统弹窗中点允许。',
  need_a11y: '点击「开启无障碍」，在系统设置中打开 Telvane。',
  fallback: '当前发送的是测试画面。请授权录屏以共享真实屏幕。',
  need_bridge: '当前安装包缺少被控原生能力，请用完整 APK 重装。',
  ended: '电脑已结束本次控制。本页会等待电脑再次连接，也可点「← 结束」离开。',
};

export const WAITING_LINE = '请先完成录屏与无障碍。然后在电脑「我的设备」点本手机连接，本页会自动开始共享。';

export const stateLine = (s: PageState): string => STATE_LINES[s] ?? '请按下方清单完成权限。';

export type StateTone = 'green' | 'amber' | 'red' | 'blue';

export function stateTone(s: PageState): StateTone {
  if (s === 'streaming') return 'green';
  if (s === 'fallback' || s === 'need_capture' || s === 'need_a11y') return 'amber';
  if (s === 'error') return 'red';
  return 'blue';
}

/** Whether the injecting accessibility service runs (bridge status, else asked directly). */
export const a11yActive = (bs: BridgeStatus | null): boolean => !!bs?.a11yReady || bridgeFlag('isA11yActive');

export function waitingPageState(bs: BridgeStatus | null): PageState {
  if (bs?.captureRunning || a11yActive(bs)) return 'waiting_pc';
  return hasControlledBridge() ? 'need_capture' : 'need_bridge';
}

const JOINED = new Set(['joined', 'joined-ack', 'open']);
export const signallingJoined = (s: string): boolean => JOINED.has(s);

export interface RoomStateInput {
  err: string | null;
  /** The computer ended the session. */
  ended?: boolean;
  bridge: boolean;
  bridgeStatus: BridgeStatus | null;
  frameSource: FrameSource;
  a11y: boolean;
  sigStatus: string;
  kexState: KeyState;
  captureFrames: number;
  chState: 'open' | 'closed';
}

export function controlledPageState(v: RoomStateInput): PageState {
  if (v.err) return 'error';
  if (v.ended) return 'ended';
  if (!v.bridge) return 'need_bridge';
  if (!v.bridgeStatus?.captureRunning && v.frameSource !== 'capture') return 'need_capture';
  if (!v.a11y) return 'need_a11y';
  if (!signallingJoined(v.sigStatus) || v.kexState !== 'done') return 'connecting';
  if (v.frameSource === 'capture' && v.captureFrames > 0 && v.chState === 'open') return 'streaming';
  if (v.frameSource === 'fallback') return 'fallback';
  return 'waiting_pc';
}

export const roomStateInput = (v: RoomView): RoomStateInput => ({
  err: v.err,
  ended: v.ended,
  bridge: hasControlledBridge(),
  bridgeStatus: v.bridgeStatus,
  frameSource: v.frameSource,
  a11y: a11yActive(v.bridgeStatus),
  sigStatus: v.sigStatus,
  kexState: v.kexState,
  captureFrames: v.captureFrames,
  chState: v.chState,
});

export interface CheckRow {
  label: string;
  ready: boolean;
  hint: string;
}

/** The checklist; `bs` is the bridge status of either mode (the room's by default). */
export function checklist(v: RoomStateInput | null, bs: BridgeStatus | null = v?.bridgeStatus ?? null): CheckRow[] {
  return [
    { label: '被控组件', ready: hasControlledBridge(), hint: '需完整安装包' },
    { label: '屏幕录制', ready: !!bs?.captureRunning || v?.frameSource === 'capture', hint: '点「允许录屏」' },
    { label: '无障碍（点击注入）', ready: a11yActive(bs), hint: '点「开启无障碍」' },
    { label: '安全连接', ready: !!v && signallingJoined(v.sigStatus) && v.kexState === 'done', hint: '自动连接中…' },
    {
      label: '画面已送出',
      ready: !!v && v.chState === 'open' && v.captureFrames > 0,
      hint: v && v.captureFrames > 0 ? '已发送' : '等待电脑',
    },
  ];
}

export interface Figure {
  label: string;
  value: string;
}

export function figures(
  v: Pick<RoomView, 'frameSource' | 'captureFrames' | 'inputEvents' | 'audioFrames'> | null,
  bs: BridgeStatus | null,
  native: ControlledStatus | null,
): Figure[] {
  const source = v?.frameSource === 'capture' ? '录屏' : v?.frameSource === 'fallback' ? '回退' : '—';
  const injected = bs ? String(bs.gesturesInjected) : native ? String(native.pendingGestures) : '—';
  const screen = bs && bs.screenWidth > 0 && bs.screenHeight > 0 ? `${bs.screenWidth}×${bs.screenHeight}` : '—';
  return [
    { label: '源', value: source },
    { label: '录屏帧', value: String(v?.captureFrames ?? 0) },
    { label: '操作', value: String(v?.inputEvents ?? 0) },
    { label: '注入', value: injected },
    { label: '音频', value: String(v?.audioFrames ?? 0) },
    { label: '屏', value: screen },
  ];
}

/** The button that asks for screen recording, and what it logs. */
export function requestCaptureAction(bs: BridgeStatus | null): string {
  const wasReady = !!bs?.captureRunning || !!bs?.captureReady;
  if (!bridgeFlag('requestCapture')) return '无原生桥/会话未激活，无法弹录屏授权';
  return wasReady ? '已停止当前录屏，正在重新弹出系统授权窗…' : '已请求系统录屏授权，请在弹窗中点「立即开始」';
}

export const openA11yAction = (): string =>
  bridgeFlag('openAccessibilitySettings') ? '已打开无障碍设置' : '无法打开设置';

export function connectInstructions(waiting: boolean, room: string): string {
  const lines = waiting
    ? [
        '请在电脑打开远控桌面端，登录同一账号。',
        '打开「我的设备」→ 找到本手机 → 点「控制手机」。',
        '手机需保持本页在前台；连接后会自动进入共享。',
      ]
    : [
        '请用电脑打开远控桌面端，登录同一账号。',
        `高级连接 room：${room}`,
        '或在手机首页生成配对码让电脑扫/输入（同账号设备列表一点即连更简单）。',
      ];
  return lines.join('\n');
}

// Pure rules of the session screen: problem classification, stage texts, consent card, remote OS.
import type { ConfirmState, RemoteOs } from './sessionTypes';

export type ProblemKind = 'rejected' | 'timeout' | 'auth' | 'offline' | 'permission' | 'network' | 'generic';
export type ProblemAction = 'back' | 'retry' | 'reconnect';

export interface Problem {
  kind: ProblemKind;
  title: string;
  hint: string;
  primary: { label: string; action: ProblemAction };
  secondary: { label: string; action: ProblemAction } | null;
}

const has = (text: string, words: string[]) => {
  const t = text.toLowerCase();
  return words.some((w) => t.includes(w.toLowerCase()));
};

const back = (label: string) => ({ label, action: 'back' as const });
const retry = { label: '再试一次', action: 'retry' as const };
const reconnect = (label: string) => ({ label, action: 'reconnect' as const });

/** The text without the whole words kex, ICE, TURN, WebRTC, pubkey, roomId and pair- (any case). */
export function cleanProblemText(text: string): string {
  return text
    .replace(/(^|[^A-Za-z0-9_-])(kex|ice|turn|webrtc|pubkey|roomid)(?![A-Za-z0-9_])/gi, '$1')
    .replace(/(^|[^A-Za-z0-9_])pair-(?![A-Za-z0-9_])/gi, '$1')
    .replace(/\s{2,}/g, ' ')
    .trim();
}

export function classifyProblem(err: string | null, confirm: ConfirmState, sigStatus: string | null): Problem | null {
  const e = err ?? '';
  if (confirm === 'rejected' || has(e, ['拒绝', 'reject'])) {
    return {
      kind: 'rejected',
      title: '对方拒绝了远程控制',
      hint: '请让对方在电脑上点击允许，或改用同账号登录后一键连接',
      primary: back('返回设备列表'),
      secondary: retry,
    };
  }
  if (confirm === 'timeout' || has(e, ['确认超时', 'confirm_timeout', '超时'])) {
    return {
      kind: 'timeout',
      title: '对方确认超时',
      hint: '请确认电脑已开机、已登录，并保持远控应用在前台',
      primary: reconnect('重新连接'),
      secondary: back('返回'),
    };
  }
  if (has(e, ['401', 'token', '登录', '未授权', 'INVALID_TOKEN', '鉴权'])) {
    return { kind: 'auth', title: '登录已失效', hint: '请重新登录后再试', primary: back('返回'), secondary: null };
  }
  if (has(e, ['离线', 'offline', '不可达', '找不到设备', 'DEVICE', '对方未', '未开机'])) {
    return {
      kind: 'offline',
      title: '电脑当前不在线',
      hint: '请打开电脑上的远控应用并登录同一账号，或使用远程开机',
      primary: back('返回设备列表'),
      secondary: retry,
    };
  }
  if (has(e, ['权限', '屏幕录制', '辅助功能', 'Screen Recording', 'Accessibility', 'permission'])) {
    return {
      kind: 'permission',
      title: '电脑权限未就绪',
      hint: '请在电脑上允许屏幕录制与辅助功能后重试',
      primary: reconnect('重新连接'),
      secondary: back('返回'),
    };
  }
  const netWords = ['网络', 'network', '信令', 'ws', 'websocket', 'ICE', 'turn', '超时', 'unreachable', 'failed to fetch', 'ECONN'];
  if (has(e, netWords) || sigStatus === 'error' || sigStatus === 'closed') {
    return {
      kind: 'network',
      title: '网络不稳定',
      hint: '请切换 Wi‑Fi / 蜂窝后重试，或开启安全中转',
      primary: reconnect('一键重连'),
      secondary: back('返回'),
    };
  }
  if (!e) return null;
  const c = cleanProblemText(e);
  const long = c.length >= 48;
  return {
    kind: 'generic',
    title: c.length >= 1 && !long ? c : '连接遇到问题',
    hint: long ? c.slice(0, 96) : '请重试；若反复失败，请检查双方网络与登录状态',
    primary: reconnect('一键重连'),
    secondary: back('返回'),
  };
}

/**
 * The progress overlay's problem: the error text's, classified, while no picture shows; otherwise
 * that of a refused or timed-out consent alone; otherwise none.
 */
export function overlayProblem(o: { hasVideo: boolean; err: string | null; confirm: ConfirmState; sigStatus: string | null }): Problem | null {
  if (!o.hasVideo && o.err) return classifyProblem(o.err, o.confirm, o.sigStatus);
  if (o.confirm === 'rejected' || o.confirm === 'timeout') return classifyProblem(null, o.confirm, null);
  return null;
}

export interface StageInputs {
  confirm: ConfirmState;
  sigStatus: string | null;
  kexDone: boolean;
  chOpen: boolean;
  ready: boolean;
}

export function stageText(s: StageInputs): string {
  if (s.confirm === 'waiting') return '等待对方确认…';
  if (s.confirm === 'rejected') return '对方已拒绝';
  if (s.confirm === 'timeout') return '确认超时';
  if (s.sigStatus === 'reconnecting') return '正在重新连接…';
  if (s.sigStatus === 'connecting' || !s.sigStatus) return '正在连接…';
  if (s.kexDone && s.chOpen) return s.ready ? '正在接收画面…' : '正在连接…';
  if (s.kexDone) return '优化连接路径…';
  return '安全连接中…';
}

export const bufferingDefaultText = (reason: string): string =>
  ({ display: '正在切换屏幕…', network: '优化连接路径…', frozen: '正在加载画面…', reconnect: '正在重新连接…', loading: '正在加载画面…' })[
    reason
  ] ?? '优化连接路径…';

export const bufferingMaxMs = (reason: string): number => (reason === 'display' ? 12_000 : 20_000);

export type ConsentCard =
  | { kind: 'gave-up'; text: string }
  | { kind: 'calling' }
  | { kind: 'refused'; title: string }
  | null;

export function consentCard(o: {
  gaveUp: boolean;
  hasVideo: boolean;
  confirm: ConfirmState;
  sameAccount: boolean;
  err: string | null;
}): ConsentCard {
  // Recovery gives up only once pictures stopped: over a frozen picture the card says so too.
  if (o.gaveUp && o.confirm !== 'waiting') {
    return { kind: 'gave-up', text: o.err || '连接不稳定或被控端推流暂停。可一键重连，或返回设备列表后重新配对。' };
  }
  if (o.sameAccount && (o.confirm === 'waiting' || o.confirm === 'accepted')) return null;
  if (o.confirm === 'waiting' && !o.err && !o.hasVideo) return { kind: 'calling' };
  if (o.confirm === 'rejected') return { kind: 'refused', title: '对方已拒绝远程控制' };
  if (o.confirm === 'timeout') {
    return { kind: 'refused', title: o.sameAccount ? '连接超时（对方电脑可能未在线）' : '对方未接听（超时）' };
  }
  return null;
}

/** The error line shows unless recovery gave up or the text is one of the file panel's own toasts. */
export function errorLineShown(err: string | null, gaveUp: boolean): boolean {
  return !!err && !gaveUp && !/folder picker|not implemented|MOBILE_NO_FOLDER/i.test(err);
}

export const errorLineOffersReconnect = (err: string): boolean =>
  ['暂无画面', '自动重连', '连接异常', '一键重连'].some((w) => err.includes(w));

export function classifyRemoteOs(value: string | null | undefined): RemoteOs {
  const v = (value ?? '').toLowerCase();
  if (v.includes('mac') || v === 'darwin') return 'macos';
  if (v.includes('win')) return 'windows';
  return 'linux';
}

export function remoteOsOf(query: string | null, stored: string | null): RemoteOs {
  return classifyRemoteOs(query || stored || 'macos');
}

/** Toast length: 1,800 ms unless given, at most 1,400 ms over a running picture. */
export const toastDuration = (ms: number | undefined, hasVideo: boolean): number => {
  const d = ms ?? 1_800;
  return hasVideo ? Math.min(d, 1_400) : d;
};

export const privacyToasts = {
  lockOnEnd: ['结束会话后将锁屏电脑', '已取消结束锁屏'],
  muteHost: ['已请求被控静音', '已取消被控静音'],
  privacyBlackout: ['已请求被控防窥', '已关闭被控防窥'],
  streamBlack: ['已请求推流黑屏', '已关闭推流黑屏'],
  clipboardSync: ['已开启剪贴板同步', '已关闭剪贴板同步（两端）'],
} as const;

// Texts of the network panel's rows.

export function rttQualityLabel(rttMs: number): string {
  if (!(rttMs > 0)) return '检测中';
  if (rttMs < 40) return '极佳';
  if (rttMs < 80) return '良好';
  if (rttMs < 150) return '一般';
  return '较差';
}

export function iceStateLabel(state: string | null | undefined): string {
  const s = (state ?? '').toLowerCase();
  if (s === 'connected' || s === 'completed') return '已连接';
  if (s === 'checking' || s === 'new') return '连接中';
  if (s === 'disconnected') return '暂时中断';
  if (s === 'failed' || s === 'closed') return '已断开';
  return state ? state : '—';
}

/** The path in use, as the link reports its candidate type (not the relay setting). */
export function pathLabel(type: string | null | undefined): string {
  switch (type) {
    case 'relay':
      return '中转';
    case 'srflx':
      return '公网直连';
    case 'host':
      return '局域网直连';
    case 'prflx':
      return '直连';
    default:
      return type ? type : '检测中';
  }
}

export const rttText = (rtt: number): string => (rtt > 0 ? `${Math.round(rtt)} ms` : '—');
export const jitterText = (jitter: number): string => (jitter > 0 ? `${jitter.toFixed(1)} ms` : '—');

/** What the session shows when the panel's relay switch is flipped. */
export const relaySwitchToast = (on: boolean): string =>
  on ? '已开启安全中转 · 请退出后重新连接生效' : '已关闭强制中转 · 重连后恢复直连优先';

// What a failed wake means to the user. The native command answers the system's own words
// ("send_to: Network is unreachable"); those are the failure's text, a plain sentence goes beside them.
import { messageOr } from '../../shared/lib/failureText';

const NO_NETWORK = /Network is unreachable|No route to host|Network is down/i;
const NOT_ALLOWED = /Permission denied|Operation not permitted/i;

export const WOL_NO_NETWORK = '手机未连接到局域网，开机信号发不出去。请连上与电脑相同的 Wi-Fi 后重试';
export const WOL_NOT_ALLOWED = '系统不允许本应用向局域网广播，请在系统设置中允许本地网络后重试';
export const WOL_BAD_BROADCAST = '广播地址无效，请填写 IPv4 地址（如 192.168.1.255），或留空';
export const WOL_BAD_MAC = 'MAC 格式无效（需 12 位 hex）';
export const WOL_SEND_FAILED = '开机信号发送失败，请检查网络后重试';

/** The plain sentence for an error text of wol_send. */
function wolFailureText(raw: string): string {
  if (raw.startsWith('invalid MAC')) return WOL_BAD_MAC;
  if (raw.startsWith('invalid broadcast addr')) return WOL_BAD_BROADCAST;
  if (/^(send_to|bind|set_broadcast): /.test(raw)) {
    if (NO_NETWORK.test(raw)) return WOL_NO_NETWORK;
    if (NOT_ALLOWED.test(raw)) return WOL_NOT_ALLOWED;
    return WOL_SEND_FAILED;
  }
  return raw || WOL_SEND_FAILED;
}

/** A failed wake: its message is the command's own text; `hint` the plain sentence, when it adds one. */
export class WakeFailed extends Error {
  readonly hint: string | null;
  constructor(raw: string) {
    super(raw);
    this.name = 'WakeFailed';
    const plain = wolFailureText(raw);
    this.hint = plain === raw ? null : plain;
  }
}

/** A screen's line for a failed wake: the failure's own text (else `fallback`), with the plain hint under it. */
export function wakeFailureLine(e: unknown, fallback: string): string {
  const text = messageOr(e, fallback);
  return e instanceof WakeFailed && e.hint ? `${text}\n${e.hint}` : text;
}

// The connect dialog's rule: a 9-character pair code, else a short device id of the account.
import { redeemPairCode, StartAbandoned, startControl, type Wanted } from './pairing';
import { deviceSessionPath, noteRedeemAnswer, sessionPath } from './sessionAddress';
import { lookupDeviceByShortId, parseShortId } from './shortId';

export type ConnectChoice = 'auto' | 'pair' | 'short';
export const MIN_INPUT = 6;

export const cleanConnectInput = (s: string): string => s.toUpperCase().replace(/[^0-9A-Z]/g, '');

/** Answers the session path to open; `progress` receives the success lines. */
export async function connectByInput(
  input: string,
  choice: ConnectChoice,
  progress: (line: string) => void,
  wanted?: Wanted,
): Promise<string> {
  const c = cleanConnectInput(input);
  if (c.length < MIN_INPUT) throw new Error('请输入 9 位配对码或设备号');
  if (c.length === 9 && (choice === 'pair' || choice === 'auto')) {
    try {
      const r = await redeemPairCode(c, wanted);
      progress('配对成功，正在进入会话…');
      return sessionPath(r.roomId, {
        role: 'controller',
        sessionId: r.sessionId,
        ...(noteRedeemAnswer(r) ? { sameAccount: true } : {}),
      });
    } catch (e) {
      if (choice === 'pair' || e instanceof StartAbandoned) throw e;
    }
  }
  const id = parseShortId(c) ?? (c.length === 9 ? c : null);
  if (!id) throw new Error('设备号格式错误（9 位）');
  const device = await lookupDeviceByShortId(id);
  const name = device.deviceName ?? id;
  if (device.onlineStatus !== 'online') throw new Error(`设备「${name}」当前离线，请先开机或让对方上线`);
  progress(`已找到 ${name}，正在发起同账号控制…`);
  const r = await startControl(device.id, wanted);
  return deviceSessionPath(r, device.os);
}

// The two ways into a session from a code: the assist page's fields and a scanned payload.
import { currentOwner } from '../../shared/auth/accountKeys';
import { serverTextOr } from '../../shared/lib/failureText';
import { cleanConnectInput } from '../devices/connect';
import { listDevices, type DeviceRecord } from '../../shared/device/identity';
import { PAIR_CODE_LENGTH, redeemPairCode, StartAbandoned, startControl, type Wanted } from '../devices/pairing';
import { deviceSessionPath, noteRedeemAnswer, sessionPath } from '../devices/sessionAddress';
import { lookupDeviceByShortId, parseShortId } from '../devices/shortId';
import { addScannedDevice } from './scannedDevices';
import type { ScanPayload } from './scanPayload';
import { deviceRoute, routes } from '../../shared/lib/routes';

export type Translate = (key: string) => string;

/** The minimum cleaned length of either assist field that enables connecting. */
export const ASSIST_MIN_INPUT = 6;

const deviceName = (d: DeviceRecord, fallback: string) => d.deviceName || fallback;

async function onlineDevice(id: string, t: Translate): Promise<DeviceRecord> {
  const device = await lookupDeviceByShortId(id);
  if (device.onlineStatus !== 'online') throw new Error(`${deviceName(device, id)} · ${t('common.offline')}`);
  return device;
}

/**
 * The assist page: a 9-symbol code is redeemed first; then the partner's device id,
 * with the code field tried as a pair code, else a same-account start. Answers the session path;
 * failures carry the server's error text.
 */
export async function connectFromAssist(
  deviceField: string,
  codeField: string,
  t: Translate,
  progress: (line: string) => void,
  wanted?: Wanted,
): Promise<string> {
  try {
    return await assistPath(cleanConnectInput(deviceField), cleanConnectInput(codeField), t, progress, wanted);
  } catch (e) {
    if (e instanceof StartAbandoned) throw e;
    throw new Error(serverTextOr(e, ''));
  }
}

async function assistPath(id: string, code: string, t: Translate, progress: (line: string) => void, wanted?: Wanted): Promise<string> {
  const first = code.length === PAIR_CODE_LENGTH ? code : id.length === PAIR_CODE_LENGTH && code === '' ? id : null;
  if (first) {
    try {
      const r = await redeemPairCode(first, wanted);
      progress(t('assist.connecting'));
      return sessionPath(r.roomId, { role: 'controller', sameAccount: false });
    } catch (e) {
      // A device id typed alone is a device id too: only a code without one ends here.
      if (id === '' || e instanceof StartAbandoned) throw e;
    }
  }
  const shortId = parseShortId(id) ?? (id.length >= 8 ? id : null);
  if (!shortId) throw new Error(t('assist.deviceIdPh'));
  const device = await onlineDevice(shortId, t);
  if (code.length >= 6 && code.length <= PAIR_CODE_LENGTH) {
    try {
      const r = await redeemPairCode(code, wanted);
      return sessionPath(r.roomId, { role: 'controller', remoteOs: device.os ?? '' });
    } catch (e) {
      // not a pair code: a same-account start follows
      if (e instanceof StartAbandoned) throw e;
    }
  }
  progress(t('assist.connecting'));
  const r = await startControl(device.id, wanted);
  return deviceSessionPath(r, device.os);
}

/** The scan page's "connect": the pair code when it names something else, then the device. */
export async function connectScanned(payload: ScanPayload, t: Translate, wanted?: Wanted): Promise<string> {
  try {
    const { shortId, pairCode } = payload;
    if (pairCode) {
      const bare = pairCode === shortId;
      try {
        const r = await redeemPairCode(pairCode, wanted);
        return sessionPath(r.roomId, { role: 'controller', sessionId: r.sessionId, sameAccount: noteRedeemAnswer(r) });
      } catch (e) {
        if (!bare || e instanceof StartAbandoned) throw e;
      }
    }
    if (!shortId) throw new Error(t('scan.invalid'));
    const device = await onlineDevice(shortId, t);
    const r = await startControl(device.id, wanted);
    return deviceSessionPath(r, device.os);
  } catch (e) {
    if (e instanceof StartAbandoned) throw e;
    throw new Error(serverTextOr(e, t('scan.connectFail')));
  }
}

export interface Destination {
  path: string;
  state?: { device: DeviceRecord };
}

/** The scan page's "add": remembers the device, then opens it when it is the account's. */
export async function addScanned(payload: ScanPayload, t: Translate): Promise<Destination> {
  const { shortId } = payload;
  if (!shortId) throw new Error(t('scan.addNeedsId'));
  const owner = currentOwner();
  try {
    const device = await lookupDeviceByShortId(shortId);
    addScannedDevice({ shortId, deviceName: device.deviceName ?? '', os: device.os ?? '', deviceId: device.id }, Date.now(), owner);
    const { items } = await listDevices(1, 50);
    const own = items.find((d) => d.shortId === shortId || d.id === device.id);
    if (own) return { path: deviceRoute(own.id), state: { device: own } };
    return { path: `${routes.assist}?id=${encodeURIComponent(shortId)}` };
  } catch (e) {
    throw new Error(serverTextOr(e, t('scan.addFail')));
  }
}

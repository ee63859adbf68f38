// Devices, heartbeats, pair codes, access codes and sessions.
import { fail, obj, str } from './http.ts';
import { digits, shortCode, uuid } from './ids.ts';
import { answer, type Ctx, type Router } from './router.ts';
import type { Device, State } from './state.ts';

const PAIR_TTL_MS = 10 * 60_000;
const ACCESS_TTL_MS = 5 * 60_000;
/** A device that registered itself goes offline this long after its last heartbeat. */
export const HEARTBEAT_GRACE_MS = 3 * 60_000;

export function deviceRecord(d: Device, now = Date.now()) {
  const online =
    d.heartbeatAt == null ? d.onlineStatus === 'online' : now - d.heartbeatAt <= HEARTBEAT_GRACE_MS;
  return {
    id: d.id,
    deviceName: d.deviceName,
    os: d.os,
    osVersion: d.osVersion,
    appVersion: d.appVersion,
    hwFingerprint: d.hwFingerprint,
    onlineStatus: online ? 'online' : 'offline',
    lastOnlineAt: d.lastOnlineAt,
    shortId: d.shortId,
    macAddress: d.macAddress,
    allowSameAccountControl: d.allowSameAccountControl,
    allowStrangerAssist: d.allowStrangerAssist,
    processor: d.processor,
    totalMemory: d.totalMemory,
  };
}

/** What a stranger may learn of a computer that takes assistance: enough to ask, nothing private. */
function strangerRecord(d: Device) {
  const { id, deviceName, os, onlineStatus, shortId } = deviceRecord(d);
  return { id, deviceName, os, onlineStatus, shortId };
}

function ownDevice(ctx: Ctx, id: string): Device {
  const d = ctx.state.devices.get(id);
  if (!d || d.accountId !== ctx.account().id) fail(404, '设备不存在或不属于当前账号');
  return d!;
}

const intParam = (v: string | null, dflt: number) => {
  if (v == null || v.trim() === '') return dflt;
  const n = Number(v);
  return Number.isInteger(n) ? n : dflt;
};

export function startSession(state: State, deviceId: string, controllerAccountId: string) {
  const s = { sessionId: uuid(), roomId: `room-${shortCode(12).toLowerCase()}`, deviceId, controllerAccountId, startedAt: Date.now(), endedAt: null };
  state.sessions.set(s.sessionId, s);
  return s;
}

export function deviceRoutes(r: Router): void {
  r.add('POST', '/api/devices', (ctx) => {
    const a = ctx.account();
    const b = obj(ctx.body);
    const fp = str(b.hwFingerprint);
    if (!fp) fail(400, 'hwFingerprint is required');
    const now = Date.now();
    const existing = [...ctx.state.devices.values()].find((d) => d.accountId === a.id && d.hwFingerprint === fp);
    const fields = {
      deviceName: str(b.deviceName).slice(0, 100) || '未命名设备',
      os: str(b.os) || 'unknown',
      osVersion: str(b.osVersion) || null,
      appVersion: str(b.appVersion) || null,
      heartbeatAt: now,
      lastOnlineAt: new Date(now).toISOString(),
    };
    const d = existing
      ? Object.assign(existing, fields)
      : ctx.state.addDevice({ accountId: a.id, hwFingerprint: fp, ...fields });
    return answer(existing ? 200 : 201, deviceRecord(d));
  });

  r.add('GET', '/api/devices', (ctx) => {
    const a = ctx.account();
    const page = Math.max(1, intParam(ctx.query.get('page'), 1));
    const size = intParam(ctx.query.get('pageSize'), 50);
    if (size < 1 || size > 100) fail(400, 'pageSize must be 1 to 100');
    const all = [...ctx.state.devices.values()].filter((d) => d.accountId === a.id);
    return { items: all.slice((page - 1) * size, page * size).map((d) => deviceRecord(d)), total: all.length, page, pageSize: size };
  });

  r.add('POST', '/api/devices/:id/heartbeat', (ctx) => {
    const d = ownDevice(ctx, ctx.params.id);
    d.heartbeatAt = Date.now();
    d.lastOnlineAt = new Date(d.heartbeatAt).toISOString();
    return answer(200, { ok: true });
  });

  r.add('GET', '/api/devices/:id/info', (ctx) => deviceRecord(ownDevice(ctx, ctx.params.id)));

  r.add('GET', '/api/devices/by-short-id/:shortId', (ctx) => {
    const a = ctx.account();
    const id = ctx.params.shortId.toUpperCase();
    const d = [...ctx.state.devices.values()].find((x) => x.shortId === id);
    if (!d || (d.accountId !== a.id && !d.allowStrangerAssist)) fail(404, '设备不存在或不属于当前账号');
    return d!.accountId === a.id ? deviceRecord(d!) : strangerRecord(d!);
  });

  r.add('GET', '/api/devices/:id/active-sessions', (ctx) => {
    const d = ownDevice(ctx, ctx.params.id);
    const items = [...ctx.state.sessions.values()]
      .filter((s) => s.deviceId === d.id && s.endedAt == null)
      .map((s) => ({ roomId: s.roomId, startedAt: new Date(s.startedAt).toISOString() }));
    return { items };
  });

  r.add('POST', '/api/devices/:id/rotate-access-code', (ctx) => {
    const d = ownDevice(ctx, ctx.params.id);
    const entry = { code: digits(6), expiresAt: Date.now() + ACCESS_TTL_MS };
    ctx.state.accessCodes.set(d.id, entry);
    return { code: entry.code, expiresAt: new Date(entry.expiresAt).toISOString() };
  });

  r.add('PATCH', '/api/devices/:id', (ctx) => {
    const d = ownDevice(ctx, ctx.params.id);
    const b = obj(ctx.body);
    const keys = Object.keys(b);
    if (keys.length !== 1) fail(400, 'exactly one field may change at a time');
    const [k] = keys;
    if (k === 'deviceName' && typeof b.deviceName === 'string' && b.deviceName.trim()) d.deviceName = b.deviceName.trim().slice(0, 100);
    else if (k === 'macAddress' && typeof b.macAddress === 'string') d.macAddress = b.macAddress.trim() || null;
    else if (k === 'allowSameAccountControl' && typeof b[k] === 'boolean') d.allowSameAccountControl = b[k] as boolean;
    else if (k === 'allowStrangerAssist' && typeof b[k] === 'boolean') d.allowStrangerAssist = b[k] as boolean;
    else fail(400, `cannot change ${k}`);
    return answer(200, { ok: true });
  });

  r.add('POST', '/api/pair-codes', (ctx) => {
    const d = ownDevice(ctx, str(obj(ctx.body).deviceId));
    const entry = { code: shortCode(9), deviceId: d.id, expiresAt: Date.now() + PAIR_TTL_MS };
    ctx.state.pairCodes.set(entry.code, entry);
    return { code: entry.code, expiresAt: new Date(entry.expiresAt).toISOString() };
  });

  r.add('POST', '/api/pair-codes/redeem', (ctx) => {
    const a = ctx.account();
    const code = str(obj(ctx.body).code).trim().toUpperCase();
    const entry = ctx.state.pairCodes.get(code);
    if (!entry || entry.expiresAt < Date.now()) fail(404, '配对码无效或已过期');
    ctx.state.pairCodes.delete(code);
    const d = ctx.state.devices.get(entry!.deviceId);
    if (!d) fail(404, '配对码无效或已过期');
    if (d!.accountId === a.id && !d!.allowSameAccountControl) fail(403, '该设备未开启同账号控制');
    const s = startSession(ctx.state, d!.id, a.id);
    return { roomId: s.roomId, sessionId: s.sessionId, controlledDeviceId: d!.id, strangerWarning: d!.accountId !== a.id };
  });

  r.add('POST', '/api/sessions/:sessionId/end', (ctx) => {
    const a = ctx.account();
    const s = ctx.state.sessions.get(ctx.params.sessionId);
    if (!s) fail(404, 'session not found');
    if (!ctx.state.inSession(s!, a.id)) fail(403, '无权结束此会话');
    s!.endedAt ??= Date.now();
    return answer(200, { ok: true });
  });
}

// The stand-in's whole state, in memory: accounts, tokens, devices, codes, pair codes and sessions.
import { scryptSync, timingSafeEqual, randomBytes } from 'node:crypto';
import { shortCode, uuid } from './ids.ts';

export interface Account {
  id: string;
  username: string;
  phone: string | null;
  email: string | null;
  passwordHash: string | null;
  requires2fa: boolean;
  realnameStatus: string;
  realnameVerifiedAt?: string | null;
  membershipTier: string;
  membershipExpireAt: string | null;
  displayName?: string;
}

export interface Device {
  id: string;
  accountId: string;
  deviceName: string;
  os: string;
  osVersion: string | null;
  appVersion: string | null;
  hwFingerprint: string;
  onlineStatus: 'online' | 'offline';
  /** Kept online by heartbeats: registered phones go offline after this without one. */
  heartbeatAt: number | null;
  lastOnlineAt: string | null;
  shortId: string;
  macAddress: string | null;
  allowSameAccountControl: boolean;
  allowStrangerAssist: boolean;
  processor: string | null;
  totalMemory: string | null;
}

export type ReleasePlatform = 'ios' | 'android';
export const isReleasePlatform = (p: string): p is ReleasePlatform => p === 'ios' || p === 'android';

export interface PairCodeEntry {
  code: string;
  deviceId: string;
  expiresAt: number;
}

export interface SessionEntry {
  sessionId: string;
  roomId: string;
  deviceId: string;
  controllerAccountId: string;
  startedAt: number;
  endedAt: number | null;
}

export interface SentCode {
  kind: 'sms' | 'email' | '2fa' | 'captcha';
  to: string;
  code: string;
  at: number;
}

export function hashPassword(password: string): string {
  const salt = randomBytes(16);
  return `${salt.toString('hex')}:${scryptSync(password, salt, 32).toString('hex')}`;
}

export function checkPassword(password: string, stored: string | null): boolean {
  if (!stored) return false;
  const [salt, hash] = stored.split(':');
  const got = scryptSync(password, Buffer.from(salt, 'hex'), 32);
  return timingSafeEqual(got, Buffer.from(hash, 'hex'));
}

/** An issued agent key: only a hash of its text is kept, as the real service does. */
export interface AgentKeyEntry {
  id: string;
  accountId: string;
  label: string;
  /** The visible beginning of the key text. */
  prefix: string;
  hash: string;
  createdAt: string;
  expiresAt: string;
  revokedAt: string | null;
}

export class State {
  accounts = new Map<string, Account>();
  /** access token -> account id and expiry (ms) */
  accessTokens = new Map<string, { accountId: string; expiresAt: number }>();
  /** refresh token -> account, the sign-in it descends from, and expiry (ms) */
  refreshTokens = new Map<string, { accountId: string; family: string; expiresAt: number }>();
  /** refresh tokens already exchanged -> their family */
  replacedRefresh = new Map<string, string>();
  devices = new Map<string, Device>();
  pairCodes = new Map<string, PairCodeEntry>();
  accessCodes = new Map<string, { code: string; expiresAt: number }>();
  sessions = new Map<string, SessionEntry>();
  codes: SentCode[] = [];
  twoFactorTickets = new Map<string, { accountId: string; code: string; expiresAt: number }>();
  captchas = new Map<string, string>();
  agentKeys = new Map<string, AgentKeyEntry>();
  notificationsSeen = new Map<string, number>();
  /** The update manifests the maker's web host serves, by platform. */
  releases: Record<ReleasePlatform, unknown> = {
    ios: { version: '0.2.12', platforms: { ios: { version: '0.2.12', url: 'https://www.orvanta.com/download/ios', notes: '' } } },
    android: { version: '0.2.12', platforms: { 'android-arm64': { version: '0.2.12', url: 'https://www.orvanta.com/download/android', notes: '' } } },
  };
  accessTtlMs = 15 * 60_000;
  refreshTtlMs = 30 * 86_400_000;

  /** Told of every access token a sign-out revoked (the signalling closes the sockets opened with it). */
  onRevoke: (token: string) => void = () => {};

  revokeAccess(token: string): void {
    if (this.accessTokens.delete(token)) this.onRevoke(token);
  }

  /** Whether the account is a party of the session: its controller or the owner of its computer. */
  inSession(s: SessionEntry, accountId: string): boolean {
    return s.controllerAccountId === accountId || this.devices.get(s.deviceId)?.accountId === accountId;
  }

  /** Whether the account may join the room: only the parties of the room's session. */
  mayJoin(room: string, accountId: string): boolean {
    for (const s of this.sessions.values()) if (s.roomId === room && this.inSession(s, accountId)) return true;
    return false;
  }

  revokeRefreshFamily(family: string): void {
    for (const [t, v] of this.refreshTokens) if (v.family === family) this.refreshTokens.delete(t);
  }

  findAccount(key: string): Account | undefined {
    const k = key.trim().toLowerCase();
    for (const a of this.accounts.values()) {
      if (a.username === k || a.phone === k || (a.email && a.email.toLowerCase() === k)) return a;
    }
    return undefined;
  }

  addAccount(fields: Partial<Account> & { username: string }, password?: string): Account {
    const a: Account = {
      id: fields.id ?? `u-${uuid().slice(0, 8)}`,
      phone: null,
      email: null,
      requires2fa: false,
      realnameStatus: 'unverified',
      membershipTier: 'free',
      membershipExpireAt: null,
      ...fields,
      passwordHash: password ? hashPassword(password) : null,
    };
    this.accounts.set(a.id, a);
    return a;
  }

  addDevice(fields: Partial<Device> & { accountId: string; deviceName: string; os: string }): Device {
    const d: Device = {
      id: fields.id ?? uuid(),
      osVersion: null,
      appVersion: null,
      hwFingerprint: `hw-${uuid().slice(0, 12)}`,
      onlineStatus: 'offline',
      heartbeatAt: null,
      lastOnlineAt: null,
      shortId: this.freeShortId(),
      macAddress: null,
      allowSameAccountControl: true,
      allowStrangerAssist: false,
      processor: null,
      totalMemory: null,
      ...fields,
    };
    this.devices.set(d.id, d);
    return d;
  }

  freeShortId(): string {
    for (;;) {
      const id = shortCode();
      if (![...this.devices.values()].some((d) => d.shortId === id)) return id;
    }
  }

  recordCode(kind: SentCode['kind'], to: string, code: string): void {
    this.codes.push({ kind, to, code, at: Date.now() });
    if (this.codes.length > 200) this.codes.shift();
  }

  lastCode(kind: SentCode['kind'], to: string): SentCode | undefined {
    for (let i = this.codes.length - 1; i >= 0; i--) {
      const c = this.codes[i];
      if (c.kind === kind && c.to === to) return c;
    }
    return undefined;
  }
}

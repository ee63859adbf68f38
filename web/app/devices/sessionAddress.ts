// The session screen's address: "/session/<room>?role=…&remoteOs=…&sessionId=…&sameAccount=…".
// Same account is the service's word, never the address's: a room counts as same-account only when
// a redeem answer of this page said so (`strangerWarning` exactly false). The address's flag alone
// is something anyone can type or link to.
import { onAccountLeft } from '../../shared/auth/accountKeys';
import { writeText } from '../../shared/lib/storage';
import { sessionRoute } from '../../shared/lib/routes';
import type { Redeemed } from './pairing';

export const LAST_REMOTE_OS_KEY = 'dravik/lastRemoteOs';
/** Rooms remembered from the service's answers; the oldest go first. */
export const MAX_SAME_ACCOUNT_ROOMS = 32;

export interface SessionQuery {
  role: 'controller';
  remoteOs?: string;
  sessionId?: string | null;
  sameAccount?: boolean;
}

const sameAccountRooms = new Set<string>();

/** Takes note of a redeem answer; answers whether the service called the peer the account's own. */
export function noteRedeemAnswer(r: Pick<Redeemed, 'roomId' | 'strangerWarning'>): boolean {
  const same = r.strangerWarning === false;
  sameAccountRooms.delete(r.roomId);
  if (!same) return false;
  sameAccountRooms.add(r.roomId);
  while (sameAccountRooms.size > MAX_SAME_ACCOUNT_ROOMS) sameAccountRooms.delete(sameAccountRooms.values().next().value!);
  return true;
}

/** Whether the service answered this room as a session between devices of one account. */
export const serviceSaidSameAccount = (roomId: string): boolean => sameAccountRooms.has(roomId);

export function forgetSameAccountRooms(): void {
  sameAccountRooms.clear();
}

// What the service said of one account's rooms says nothing of the next account's.
onAccountLeft(forgetSameAccountRooms);

export function sessionPath(roomId: string, q: SessionQuery): string {
  const params = new URLSearchParams();
  params.set('role', q.role);
  if (q.remoteOs !== undefined) params.set('remoteOs', q.remoteOs);
  if (q.sessionId) params.set('sessionId', q.sessionId);
  if (q.sameAccount !== undefined) params.set('sameAccount', q.sameAccount ? '1' : '0');
  return `${sessionRoute(roomId)}?${params.toString()}`;
}

/**
 * The path of a session started with a device (`startControl`); remembers the device's OS for the
 * session screen. Same account as the service answered: a partner's device found by its short id
 * is not the account's, whatever page started it.
 */
export function deviceSessionPath(r: Redeemed, os: string | undefined): string {
  writeText(LAST_REMOTE_OS_KEY, os ?? '');
  return sessionPath(r.roomId, { role: 'controller', remoteOs: os ?? '', sessionId: r.sessionId, sameAccount: noteRedeemAnswer(r) });
}

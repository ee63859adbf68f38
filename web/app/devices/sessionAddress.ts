// The session screen's address: "/session/<room>?role=…&remoteOs=…&sessionId=…&sameAccount=…".
import { writeText } from '../lib/storage';
import { sessionRoute } from '../lib/routes';

export const LAST_REMOTE_OS_KEY = 'dravik/lastRemoteOs';

export interface SessionQuery {
  role: 'controller';
  remoteOs?: string;
  sessionId?: string | null;
  sameAccount?: boolean;
}

export function sessionPath(roomId: string, q: SessionQuery): string {
  const params = new URLSearchParams();
  params.set('role', q.role);
  if (q.remoteOs !== undefined) params.set('remoteOs', q.remoteOs);
  if (q.sessionId) params.set('sessionId', q.sessionId);
  if (q.sameAccount !== undefined) params.set('sameAccount', q.sameAccount ? '1' : '0');
  return `${sessionRoute(roomId)}?${params.toString()}`;
}

/** The path of a same-account session with a device; remembers the device's OS for the session screen. */
export function ownDeviceSessionPath(roomId: string, sessionId: string | null | undefined, os: string | undefined): string {
  writeText(LAST_REMOTE_OS_KEY, os ?? '');
  return sessionPath(roomId, { role: 'controller', remoteOs: os ?? '', sessionId, sameAccount: true });
}

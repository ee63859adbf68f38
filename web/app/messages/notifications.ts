// The service's notification centre: security events of the account, and when it was last viewed.
import { api } from '../../shared/api/client';
import { keyOf, ownKey, stampAccount, stillSignedIn } from '../../shared/auth/accountKeys';
import { readText, writeText } from '../../shared/lib/storage';

/** Each account's time is its own entry under this base. */
export const LAST_VIEWED_KEY = 'notifications:lastViewedMs';

export interface ServiceNotification {
  id: string;
  eventType: string;
  eventAt: string;
  sessionId?: string | null;
  detail?: unknown;
}

/**
 * Loads the first 50; only a successful load counts as viewing them, by the account that asked. An
 * answer that comes after that account left is nobody's to see.
 */
export async function loadNotifications(now = () => Date.now()): Promise<ServiceNotification[]> {
  const stamp = stampAccount();
  const answer = await api.get<{ items?: unknown } | null>('/api/notifications?page=1&pageSize=50');
  if (!stillSignedIn(stamp)) return [];
  const items = Array.isArray(answer?.items) ? (answer.items as ServiceNotification[]) : [];
  writeText(keyOf(LAST_VIEWED_KEY, stamp.owner), String(now()));
  return items;
}

export const readLastViewed = (): string => readText(ownKey(LAST_VIEWED_KEY)) || '0';

/** How many notifications came since the account last viewed them; null when the answer is none, or another account's now. */
export async function fetchUnreadCount(): Promise<number | null> {
  const stamp = stampAccount();
  const since = readLastViewed();
  const r = await api.get<{ count?: unknown } | null>(`/api/notifications/unread-count?sinceMs=${encodeURIComponent(since)}`);
  return stillSignedIn(stamp) && typeof r?.count === 'number' ? r.count : null;
}

const LABELS: Record<string, { label: string; tone: 'red' | 'grey' }> = {
  'session.killed_by_controlled': { label: '紧急断开远控', tone: 'red' },
  'session.ended_by_user': { label: '会话结束', tone: 'grey' },
};

export const notificationLabel = (eventType: string): { label: string; tone: 'red' | 'grey' } =>
  LABELS[eventType] ?? { label: eventType, tone: 'grey' };

/** The detail's reason, else the whole detail as JSON. */
export function detailText(detail: unknown): string {
  if (detail == null) return '';
  if (typeof detail === 'object' && typeof (detail as { reason?: unknown }).reason === 'string') {
    return (detail as { reason: string }).reason;
  }
  try {
    return typeof detail === 'string' ? detail : JSON.stringify(detail);
  } catch {
    return String(detail);
  }
}

// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeApi, held } from '../testing/fakeApi';
import { useAuthStore } from '../../shared/auth/authStore';
import { detailText, fetchUnreadCount, LAST_VIEWED_KEY, loadNotifications, notificationLabel, readLastViewed } from './notifications';
import { lastLineText, listRecentChats } from './recentChats';
import { adoptLegacyChatHistories } from '../../features/chat/chatHistory';
import { ownKey } from '../../shared/auth/accountKeys';

beforeEach(() => localStorage.clear());
afterEach(() => vi.unstubAllGlobals());

describe('notification centre', () => {
  it('stores the viewing time only after a successful load', async () => {
    const api = fakeApi({ 'GET /api/notifications': [503, { error: { message: 'down' } }] });
    await expect(loadNotifications(() => 1234)).rejects.toMatchObject({ status: 503 });
    expect(readLastViewed()).toBe('0');
    api.routes['GET /api/notifications'] = [200, { items: [{ id: 'n1', eventType: 'x', eventAt: '2026-01-01T00:00:00Z' }] }];
    expect(await loadNotifications(() => 1234)).toHaveLength(1);
    expect(localStorage.getItem(ownKey(LAST_VIEWED_KEY))).toBe('1234');
    expect(api.seen).toContain('GET /api/notifications?page=1&pageSize=50');
  });

  it('a load answered after another account signed in shows it nothing and counts as nobody viewing', async () => {
    const answer = held([200, { items: [{ id: 'n1', eventType: 'x', eventAt: '2026-01-01T00:00:00Z' }] }]);
    fakeApi({ 'GET /api/notifications': answer.route });
    const load = loadNotifications(() => 1234);
    useAuthStore.setState((s) => ({ accessToken: 'tok-b', user: { id: 'u2' }, accountEpoch: s.accountEpoch + 1 }));
    answer.release();
    expect(await load).toEqual([]);
    expect(localStorage.getItem(`${LAST_VIEWED_KEY}:u1`)).toBeNull();
    expect(readLastViewed()).toBe('0');
  });

  it('an unread count answered after another account signed in is not taken', async () => {
    const answer = held([200, { count: 7 }]);
    fakeApi({ 'GET /api/notifications/unread-count': answer.route });
    const counting = fetchUnreadCount();
    useAuthStore.setState((s) => ({ accessToken: 'tok-b', user: { id: 'u2' }, accountEpoch: s.accountEpoch + 1 }));
    answer.release();
    expect(await counting).toBeNull();
  });

  it.each([
    ['session.killed_by_controlled', '紧急断开远控', 'red'],
    ['session.ended_by_user', '会话结束', 'grey'],
    ['session.started', 'session.started', 'grey'],
  ])('%s reads %s', (type, label, tone) => expect(notificationLabel(type)).toEqual({ label, tone }));

  it('shows the reason, else the whole detail', () => {
    expect(detailText({ reason: '用户断开', by: 'pc' })).toBe('用户断开');
    expect(detailText({ deviceId: 'd1' })).toBe('{"deviceId":"d1"}');
    expect(detailText(null)).toBe('');
  });
});

describe('recent chats', () => {
  it('lists rooms with a history, newest first', () => {
    localStorage.setItem('mobile:chat-history:room-a', JSON.stringify([{ from: 'me', text: 'hi', ts: 5 }]));
    localStorage.setItem('mobile:chat-history:room-b', JSON.stringify([{ from: 'peer', text: 'x', ts: 1 }, { from: 'peer', text: 'y'.repeat(45), ts: 9 }]));
    localStorage.setItem('mobile:chat-history:room-empty', '[]');
    localStorage.setItem('mobile:chat-history:room-bad', '{');
    useAuthStore.setState({ user: { id: 'u1' } });
    adoptLegacyChatHistories('u1');
    const rooms = listRecentChats();
    expect(rooms.map((r) => [r.roomId, r.count, r.lastTs])).toEqual([
      ['room-b', 2, 9],
      ['room-a', 1, 5],
    ]);
    expect(lastLineText(rooms[0].last)).toBe(`对方: ${'y'.repeat(40)}…`);
    expect(lastLineText(rooms[1].last)).toBe('我: hi');
  });
});

// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useAuthStore } from '../auth/authStore';
import {
  addLocalMessage,
  adoptLegacyLocalMessages,
  clearLocalMessages,
  countUnreadLocalMessages,
  deleteLocalMessage,
  listLocalMessages,
  markAllLocalMessagesRead,
  markLocalMessageRead,
  MESSAGES_CHANGED_EVENT,
  relativeTime,
} from './localMessages';

let events = 0;
const onChange = () => events++;
const signedIn = (id: string | null) => useAuthStore.setState({ user: id ? { id } : null });
beforeEach(() => {
  localStorage.clear();
  signedIn('u-demo');
  events = 0;
  window.addEventListener(MESSAGES_CHANGED_EVENT, onChange);
});
afterEach(() => {
  window.removeEventListener(MESSAGES_CHANGED_EVENT, onChange);
  vi.restoreAllMocks();
});

describe('local message centre', () => {
  it('keeps the newest 50: the 51st drops the oldest', () => {
    for (let i = 0; i < 51; i++) addLocalMessage('info', `m${i}`);
    const titles = JSON.parse(localStorage.getItem('mobile:messages:u-demo')!).map((m: { title: string }) => m.title);
    expect(titles).toHaveLength(50);
    expect(titles[0]).toBe('m1');
    expect(titles[49]).toBe('m50');
    expect(countUnreadLocalMessages()).toBe(50);
  });

  it('lists newest first and reads invalid storage as empty', () => {
    vi.spyOn(Date, 'now').mockReturnValueOnce(1000).mockReturnValueOnce(3000);
    const a = addLocalMessage('wol', 'WOL 已发送', 'pc');
    const b = addLocalMessage('file', 'f');
    expect(a.id).toMatch(/^1000-[0-9a-z]{6}$/);
    expect(listLocalMessages().map((m) => m.id)).toEqual([b.id, a.id]);
    localStorage.setItem('mobile:messages:u-demo', '{"not":"a list"}');
    expect(listLocalMessages()).toEqual([]);
    localStorage.setItem('mobile:messages:u-demo', JSON.stringify([{ id: 'x', createdAt: 1 }, { id: 'y', title: 't', createdAt: 2 }]));
    expect(listLocalMessages().map((m) => m.id)).toEqual(['y']);
  });

  it('fires the change event only when something changed', () => {
    const m = addLocalMessage('info', 't');
    expect(events).toBe(1);
    markLocalMessageRead(m.id);
    expect(events).toBe(2);
    markLocalMessageRead(m.id);
    markLocalMessageRead('unknown');
    deleteLocalMessage('unknown');
    markAllLocalMessagesRead();
    expect(events).toBe(2);
    deleteLocalMessage(m.id);
    expect(events).toBe(3);
    clearLocalMessages();
    clearLocalMessages();
    expect(events).toBe(5);
  });

  it('keeps each account\'s messages apart and tells readers when the account changes', () => {
    addLocalMessage('wol', 'demo 的开机');
    signedIn('u-guard');
    expect(events).toBe(2);
    expect(listLocalMessages()).toEqual([]);
    expect(countUnreadLocalMessages()).toBe(0);
    addLocalMessage('info', 'guard 的消息');
    clearLocalMessages();
    signedIn('u-demo');
    expect(listLocalMessages().map((m) => m.title)).toEqual(['demo 的开机']);
    signedIn(null);
    expect(listLocalMessages()).toEqual([]);
  });

  it('files a message under the account it names, whoever is signed in', () => {
    signedIn('u-guard');
    addLocalMessage('billing', '微信下单成功', '单号 T1', 'u-demo');
    expect(listLocalMessages()).toEqual([]);
    signedIn('u-demo');
    expect(listLocalMessages().map((m) => m.title)).toEqual(['微信下单成功']);
  });

  it.each([
    ['goes to the account still signed in from the older version', '{"id":"u-demo"}', ['old', 'new']],
    ['is dropped when nobody was signed in', null, ['new']],
  ])('the list an older version shared %s', (_n, storedUser, titles) => {
    const old = { id: '1-aaaaaa', kind: 'wol', title: 'old', createdAt: 1, read: true };
    localStorage.setItem('mobile:messages', JSON.stringify([old, { id: 'bad' }]));
    if (storedUser) localStorage.setItem('user', storedUser);
    localStorage.setItem('mobile:messages:u-demo', JSON.stringify([{ id: '2-bbbbbb', kind: 'info', title: 'new', createdAt: 2, read: false }]));
    adoptLegacyLocalMessages();
    expect(localStorage.getItem('mobile:messages')).toBeNull();
    expect(listLocalMessages().map((m) => m.title).reverse()).toEqual(titles);
    signedIn('u-guard');
    expect(listLocalMessages()).toEqual([]);
  });

  it('never fails towards the caller when storage fails', () => {
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('full');
    });
    expect(addLocalMessage('info', 't').title).toBe('t');
  });

  it.each([
    [59_000, '刚刚'],
    [5 * 60_000, '5 分钟前'],
    [90 * 60_000, '2 小时前'],
    [3 * 86_400_000, '3 天前'],
  ])('relativeTime of %i ms ago is %s', (ago, text) => {
    const now = 1_700_000_000_000;
    expect(relativeTime(now - ago, now)).toBe(text);
  });
});

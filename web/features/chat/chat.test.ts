// @vitest-environment jsdom
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { useAuthStore } from '../../shared/auth/authStore';
import { FakeLink, installFakeBridge } from '../../shared/testing/fakeBridge';
import {
  adoptLegacyChatHistories,
  appendChatHistory,
  CHAT_HISTORIES_MAX_BYTES,
  CHAT_HISTORY_MAX_BYTES,
  clearChatHistory,
  listRecentChats,
  loadChatHistory,
  peerChatToast,
  saveChatHistory,
  pushChatList,
  type ChatMessage,
} from './chatHistory';
import { oneAtATime, parsePeerChat, sendChatMessage } from './chatSend';
import { ChatHistoryWriter, HISTORY_WRITE_DELAY_MS } from './historyWriter';
import { fitChatText, utf8Length } from '../../session/chatText';
import { createElement } from 'react';
import { fakeSession } from '../../session/testing/fakeSession';
import { render } from '../../shared/testing/render';
import { chatFeature } from './sessionFeature';

const msg = (i: number, from: 'me' | 'peer' = 'me'): ChatMessage => ({ from, text: `m${i}`, ts: i });

const signedIn = (id: string | null) => useAuthStore.setState({ user: id ? ({ id } as never) : null });

beforeEach(() => {
  localStorage.clear();
  signedIn(null);
});

describe('chat history', () => {
  it('keeps the newest 100 in storage and 50 on screen', () => {
    let list: ChatMessage[] = [];
    for (let i = 1; i <= 101; i++) {
      appendChatHistory('r1', msg(i));
      list = pushChatList(list, msg(i));
    }
    const stored = loadChatHistory('r1');
    expect(stored).toHaveLength(100);
    expect(stored[0].text).toBe('m2');
    expect(list).toHaveLength(50);
    expect(list[0].text).toBe('m52');
  });

  it('reads only well-formed entries; unreadable values read as empty', () => {
    localStorage.setItem(
      'mobile:chat-history:r',
      JSON.stringify([msg(1), { from: 'x', text: 'a', ts: 1 }, { from: 'me', text: 5, ts: 1 }, { from: 'peer', text: 'b' }, msg(2, 'peer')]),
    );
    localStorage.setItem('mobile:chat-history:bad', '{nope');
    localStorage.setItem('mobile:chat-history:obj', '{"a":1}');
    signedIn('u-demo');
    adoptLegacyChatHistories('u-demo');
    expect(loadChatHistory('r').map((m) => m.text)).toEqual(['m1', 'm2']);
    expect(loadChatHistory('bad')).toEqual([]);
    expect(loadChatHistory('obj')).toEqual([]);
  });

  it('survives storage that throws', () => {
    const spy = vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('quota');
    });
    expect(appendChatHistory('r', msg(1))).toEqual([msg(1)]);
    spy.mockRestore();
  });

  it('lists recent chats newest first, skipping empty ones', () => {
    appendChatHistory('old', msg(5));
    appendChatHistory('new', msg(3));
    appendChatHistory('new', msg(9));
    localStorage.setItem('mobile:chat-history:empty', '[]');
    localStorage.setItem('other', '[1]');
    expect(listRecentChats().map(({ roomId, count, lastTs, last }) => [roomId, count, lastTs, last.ts])).toEqual([
      ['new', 2, 9, 9],
      ['old', 1, 5, 5],
    ]);
    clearChatHistory('new');
    expect(listRecentChats().map((c) => c.roomId)).toEqual(['old']);
  });

  it('bounds a room in bytes: long lines keep only the newest that fit', () => {
    const long = (i: number): ChatMessage => ({ from: 'peer', text: `${i}`.padEnd(2700, '汉'), ts: i });
    for (let i = 1; i <= 40; i++) appendChatHistory('big', long(i));
    const text = localStorage.getItem('mobile:chat-history:big')!;
    expect(utf8Length(text)).toBeLessThanOrEqual(CHAT_HISTORY_MAX_BYTES);
    const kept = loadChatHistory('big');
    expect(kept.at(-1)).toEqual(long(40));
    expect(kept.length).toBeGreaterThan(1);
    expect(kept.length).toBeLessThan(40);
  });

  it('bounds all rooms together: the room quiet the longest goes first, the one written stays', () => {
    const line = (ts: number): ChatMessage => ({ from: 'me', text: 'x'.repeat(8000), ts });
    const full = (r: number) => Array.from({ length: 15 }, (_, i) => line(r * 100 + i));
    const rooms = Math.ceil(CHAT_HISTORIES_MAX_BYTES / CHAT_HISTORY_MAX_BYTES) + 1;
    for (let r = 0; r < rooms; r++) saveChatHistory(`room${r}`, full(r));
    let total = 0;
    for (let i = 0; i < localStorage.length; i++) total += utf8Length(localStorage.getItem(localStorage.key(i)!)!);
    expect(total).toBeLessThanOrEqual(CHAT_HISTORIES_MAX_BYTES);
    const left = listRecentChats().map((c) => c.roomId);
    expect(left[0]).toBe(`room${rooms - 1}`);
    expect(left).not.toContain('room0');
    appendChatHistory('room0', line(0));
    expect(loadChatHistory('room0')).toHaveLength(1);
  });

  it('cuts a line an older version stored whole', () => {
    localStorage.setItem('mobile:chat-history:old', JSON.stringify([{ from: 'peer', text: 'a'.repeat(50_000), ts: 1 }]));
    signedIn('u-demo');
    adoptLegacyChatHistories('u-demo');
    expect(loadChatHistory('old')[0].text).toHaveLength(8192);
  });

  it("keeps each account's histories to itself; an older version's history goes to the account signed in at start", () => {
    localStorage.setItem('mobile:chat-history:old', JSON.stringify([msg(1)]));
    adoptLegacyChatHistories('u-demo');
    // Another account reads first: the old history is still not its own.
    signedIn('u-guard');
    expect(listRecentChats()).toEqual([]);
    signedIn('u-demo');
    appendChatHistory('r-demo', msg(5));
    expect(listRecentChats().map((r) => r.roomId)).toEqual(['r-demo', 'old']);

    signedIn('u-guard');
    expect(listRecentChats()).toEqual([]);
    expect(loadChatHistory('r-demo')).toEqual([]);
    appendChatHistory('r-guard', msg(7));
    expect(listRecentChats().map((r) => r.roomId)).toEqual(['r-guard']);

    signedIn('u-demo');
    expect(loadChatHistory('r-demo')).toEqual([msg(5)]);
    clearChatHistory('r-demo');
    expect(localStorage.getItem('mobile:chat-owner:r-demo')).toBeNull();
    expect(listRecentChats().map((r) => r.roomId)).toEqual(['old']);
  });

  it("an older version's history goes when nobody was signed in at start", () => {
    localStorage.setItem('mobile:chat-history:old', JSON.stringify([msg(1)]));
    adoptLegacyChatHistories('anon');
    expect(localStorage.getItem('mobile:chat-history:old')).toBeNull();
    signedIn('u-guard');
    expect(listRecentChats()).toEqual([]);
  });

  it('peer toast shows the first 60 characters', () => {
    expect(peerChatToast('hi')).toBe('对端: hi');
    expect(peerChatToast('x'.repeat(61))).toBe(`对端: ${'x'.repeat(60)}...`);
  });
});

describe('the history of a session\'s chat', () => {
  it('a flood of peer lines is written in batches, the newest 100 kept, under the account they came to', () => {
    vi.useFakeTimers();
    try {
      signedIn('u1');
      localStorage.setItem('mobile:chat-history:other', JSON.stringify([msg(0)]));
      const writes = vi.spyOn(Storage.prototype, 'setItem');
      const w = new ChatHistoryWriter('r1');
      for (let i = 1; i <= 10_000; i++) w.add(msg(i, 'peer'));
      expect(writes).not.toHaveBeenCalled();
      vi.advanceTimersByTime(HISTORY_WRITE_DELAY_MS);
      // the history and its owner, once
      expect(writes).toHaveBeenCalledTimes(2);
      expect(loadChatHistory('r1').map((m) => m.ts)).toEqual(Array.from({ length: 100 }, (_, i) => 9_901 + i));
      w.add(msg(10_001, 'peer'));
      signedIn(null);
      w.flush();
      signedIn('u1');
      expect(loadChatHistory('r1').at(-1)?.ts).toBe(10_001);
      writes.mockRestore();
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('the chat lines of a session screen', () => {
  it.each([
    ['the page goes', () => window.dispatchEvent(new Event('pagehide'))],
    [
      'the page is hidden',
      () => {
        Object.defineProperty(document, 'visibilityState', { value: 'hidden', configurable: true });
        document.dispatchEvent(new Event('visibilitychange'));
      },
    ],
  ])('are written at once when %s', async (_n, hide) => {
    vi.useFakeTimers();
    try {
      signedIn('u1');
      const s = fakeSession({ room: 'r9' });
      const Host = chatFeature.Host!;
      const view = await render(s.wrap(createElement(Host)));
      s.entries.call('appendChatHistory', { from: 'peer', text: 'last words', ts: 7 });
      hide();
      expect(loadChatHistory('r9').map((m) => m.text)).toEqual(['last words']);
      view.unmount();
    } finally {
      Reflect.deleteProperty(document, 'visibilityState');
      vi.useRealTimers();
    }
  });
});

describe('fitChatText', () => {
  const bytes = (s: string) => new TextEncoder().encode(s).length;
  it('cuts 3,000 Chinese characters to 2,730 (8,190 bytes)', () => {
    const r = fitChatText('汉'.repeat(3000));
    expect(r).toEqual({ text: '汉'.repeat(2730), cut: true });
    expect(bytes(r.text)).toBe(8190);
  });

  it('keeps 8,192 ASCII bytes whole and cuts 10,000 to 8,192', () => {
    expect(fitChatText('a'.repeat(8192)).cut).toBe(false);
    expect(fitChatText('a'.repeat(10_000)).text).toHaveLength(8192);
  });

  it.each(['a', 'é', '汉', '😀', '\ud800', 'a\udc00b'])('counts UTF-8 bytes of %j as the encoder does', (t) =>
    expect(utf8Length(t.repeat(3))).toBe(new TextEncoder().encode(t.repeat(3)).length),
  );

  it('never leaves half a surrogate pair', () => {
    const r = fitChatText('a'.repeat(8189) + '😀😀');
    expect(r.text).toBe('a'.repeat(8189));
  });
});

describe('sendChatMessage', () => {
  function ctx(ready = true) {
    const added: ChatMessage[] = [];
    const toasts: string[] = [];
    const link = new FakeLink();
    let cleared = 0;
    const c = {
      ready: () => ready,
      getSessionId: () => 'sess',
      send: (b: Uint8Array) => link.send(b),
      addMessage: (m: ChatMessage) => added.push(m),
      clearInput: () => cleared++,
      showToast: (t: string) => toasts.push(t),
    };
    return { c, added, toasts, link, cleared: () => cleared };
  }

  it('seals the trimmed text with its time, sends it, records it and clears the input', async () => {
    const bridge = installFakeBridge({ e2e_encrypt_chat: () => 'AQI=' });
    const t = ctx();
    await sendChatMessage('  hello  ', t.c);
    const args = bridge.argsOf('e2e_encrypt_chat')[0];
    expect(args).toMatchObject({ sessionId: 'sess', text: 'hello' });
    expect(t.added).toEqual([{ from: 'me', text: 'hello', ts: args.tsMs }]);
    expect(Array.from(t.link.sent[0])).toEqual([1, 2]);
    expect(t.cleared()).toBe(1);
  });

  it('does nothing when not ready or blank; a failure is a toast and keeps the input', async () => {
    const bridge = installFakeBridge({
      e2e_encrypt_chat: () => {
        throw 'kex not yet derived (call e2e_kex_derive first)';
      },
    });
    await sendChatMessage('x', ctx(false).c);
    await sendChatMessage('   ', ctx().c);
    expect(bridge.calls).toEqual([]);
    const t = ctx();
    await sendChatMessage('x', t.c);
    expect(t.toasts).toEqual(['发送失败: kex not yet derived (call e2e_kex_derive first)']);
    expect(t.added).toEqual([]);
    expect(t.cleared()).toBe(0);
  });

  it('a cut message shows the toast and sends the cut text', async () => {
    const bridge = installFakeBridge({ e2e_encrypt_chat: () => 'AA==' });
    const t = ctx();
    await sendChatMessage('汉'.repeat(3000), t.c);
    expect(t.toasts).toEqual(['消息过长，已截断至 8KB']);
    expect((bridge.argsOf('e2e_encrypt_chat')[0].text as string).length).toBe(2730);
  });
});

describe('parsePeerChat', () => {
  const enc = (v: unknown) => new TextEncoder().encode(JSON.stringify(v));
  it.each([
    ['with its time', { text: 'hi', ts: 5 }, { from: 'peer', text: 'hi', ts: 5 }],
    ['time 0 becomes now', { text: 'hi', ts: 0 }, { from: 'peer', text: 'hi', ts: 1000 }],
    ['no time becomes now', { text: 'hi' }, { from: 'peer', text: 'hi', ts: 1000 }],
    ['no text is ignored', { ts: 5 }, null],
    ['a line over the send limit is cut to it', { text: '汉'.repeat(5000), ts: 5 }, { from: 'peer', text: '汉'.repeat(2730), ts: 5 }],
  ])('%s', (_n, v, want) => expect(parsePeerChat(enc(v), 1000)).toEqual(want));

  it('ignores bad JSON', () => expect(parsePeerChat(new TextEncoder().encode('{'), 1)).toBeNull());
});

describe('oneAtATime', () => {
  it('ignores a call while the first still runs, and takes the next one after', async () => {
    const started: string[] = [];
    let finish = () => {};
    const send = oneAtATime(async (t: string) => {
      started.push(t);
      await new Promise<void>((r) => (finish = r));
    });
    const first = send('a');
    await send('a');
    finish();
    await first;
    const third = send('b');
    finish();
    await third;
    expect(started).toEqual(['a', 'b']);
  });
});

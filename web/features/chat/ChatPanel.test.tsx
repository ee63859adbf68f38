import { act, useState } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { render, type Rendered } from '../../shared/testing/render';
import { CHAT_LIST_MAX, pushChatList, type ChatMessage } from './chatHistory';
import { ChatPanel } from './ChatPanel';

const msg = (i: number): ChatMessage => ({ from: i % 2 ? 'peer' : 'me', text: `m${i}`, ts: i });
const noop = () => {};

let view: Rendered | null = null;
afterEach(() => {
  view?.unmount();
  view = null;
});

describe('ChatPanel', () => {
  it.each([
    ['a list below its limit', 3],
    ['a full list, whose count stays the same', CHAT_LIST_MAX],
  ])('scrolls to a new message at the end: %s', async (_n, start) => {
    let add: (m: ChatMessage) => void = noop;
    function Host() {
      const [list, setList] = useState(() => Array.from({ length: start }, (_, i) => msg(i)));
      add = (m) => setList((l) => pushChatList(l, m));
      return <ChatPanel chatMessages={list} chatInput="" onSendMessage={noop} onSetChatInput={noop} onClose={noop} />;
    }
    view = await render(<Host />);
    const list = view.$('[data-testid=chat-list]')!;
    let top = 0;
    Object.defineProperty(list, 'scrollHeight', { get: () => 900 });
    Object.defineProperty(list, 'scrollTop', { get: () => top, set: (v: number) => (top = v) });
    await act(async () => add(msg(1000)));
    expect(list.lastElementChild?.textContent).toContain('m1000');
    expect(top).toBe(900);
  });

  it.each([
    ['a plain Enter sends', { key: 'Enter' }, 1],
    ['an Enter that confirms a composition does not send', { key: 'Enter', isComposing: true }, 0],
    ['an Enter reported only as keyCode 229 does not send', { key: 'Enter', keyCode: 229 }, 0],
    ['another key does not send', { key: 'a' }, 0],
  ])('%s', async (_n, init, sends) => {
    const send = vi.fn();
    view = await render(<ChatPanel chatMessages={[]} chatInput="你好" onSendMessage={send} onSetChatInput={noop} onClose={noop} />);
    await act(async () => {
      view!.$('input')!.dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, ...init }));
    });
    expect(send).toHaveBeenCalledTimes(sends);
  });
});

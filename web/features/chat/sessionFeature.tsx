// The chat panel in the session screen: the room's history at start, sending, and the history writer.
import { useEffect, useState } from 'react';
import { defineSessionFeature } from '../../session/feature';
import { useProvideEntries, useSession, useSessionState } from '../../session/sessionContext';
import { selectReady } from '../../session/sessionStore';
import type { ChatEntry } from '../../session/sessionTypes';
import { CHAT_LIST_MAX, loadChatHistory } from './chatHistory';
import { ChatHistoryWriter } from './historyWriter';
import { ChatPanel } from './ChatPanel';
import { type ChatSendContext, oneAtATime, sendChatMessage } from './chatSend';
import { useFeatureTestHandle } from '../shared/testHandle';
import { zOf } from '../../session/layers';
import { chromeBottom, chromeRight, STACK_GAP } from '../../session/screenInsets';

declare module '../../session/sessionStore' {
  interface SessionFeatureState {
    chatInput?: string;
  }
}

declare module '../../session/sessionTypes' {
  interface SessionEntryPoints {
    sendChatMessage(text: string): Promise<void>;
  }
}

function ChatHost() {
  const s = useSession();
  useEffect(() => {
    s.setChatMessages(loadChatHistory(s.room).slice(-CHAT_LIST_MAX));
  }, [s.room]);
  useFeatureTestHandle({ openChat: () => s.setLayer('chat', true) });
  const [writer] = useState(() => new ChatHistoryWriter(s.room));
  useEffect(() => {
    const unwatch = writer.watchPage();
    return () => {
      unwatch();
      writer.flush();
    };
  }, [writer]);
  const keep = (e: ChatEntry) => {
    if (e.from !== 'system') writer.add({ from: e.from, text: e.text, ts: e.ts });
  };
  const [sendOne] = useState(() => oneAtATime((text: string, c: ChatSendContext) => sendChatMessage(text, c)));
  useProvideEntries({
    appendChatHistory: keep,
    sendChatMessage: (text) =>
      sendOne(text, {
        ready: () => selectReady(s.store.getState()),
        getSessionId: () => s.link.sessionId,
        send: (b) => s.sendFrame(b),
        addMessage: (m) => {
          s.setChatMessages((list) => [...list, m].slice(-CHAT_LIST_MAX));
          keep(m);
        },
        clearInput: () => s.store.setState({ chatInput: '' }),
        showToast: (t, ms) => s.call('showToast', t, ms),
      }),
  });
  return null;
}

function ChatSheet() {
  const s = useSession();
  const open = useSessionState((st) => st.layers.chat);
  const messages = useSessionState((st) => st.chatMessages);
  const input = useSessionState((st) => st.chatInput ?? '');
  const bottom = useSessionState(chromeBottom);
  const right = useSessionState(chromeRight);
  if (!open) return null;
  return (
    // Above the tabs and beside the rail, which stay in reach.
    <div className="absolute left-2" style={{ bottom: bottom + STACK_GAP, right: right + 8, zIndex: zOf('panel') }} data-testid="chat-layer">
      <ChatPanel
        chatMessages={messages.filter((m) => m.from !== 'system') as Array<ChatEntry & { from: 'me' | 'peer' }>}
        chatInput={input}
        onSetChatInput={(t) => s.store.setState({ chatInput: t })}
        onSendMessage={(t) => void s.call('sendChatMessage', t)}
        onClose={() => s.setLayer('chat', false)}
      />
    </div>
  );
}

export const chatFeature = defineSessionFeature({ id: 'chat', Host: ChatHost, slots: { panel: ChatSheet } });

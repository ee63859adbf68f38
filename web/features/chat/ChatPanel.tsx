import { useEffect, useRef } from 'react';
import { isLineEnter } from '../../shared/lib/composingKey';
import { hourMinute } from '../shared/localTime';
import type { ChatMessage } from './chatHistory';

export interface ChatPanelProps {
  chatMessages: ChatMessage[];
  chatInput: string;
  onSendMessage(text: string): void;
  onSetChatInput(text: string): void;
  onClose(): void;
}

export function ChatPanel({ chatMessages, chatInput, onSendMessage, onSetChatInput, onClose }: ChatPanelProps) {
  const listRef = useRef<HTMLDivElement>(null);
  // The newest message too: once the list holds its 50, a new one leaves the count as it was.
  const newest = chatMessages[chatMessages.length - 1];
  useEffect(() => {
    const el = listRef.current;
    if (el) el.scrollTop = el.scrollHeight;
  }, [chatMessages.length, newest]);
  const blank = chatInput.trim() === '';
  return (
    <div className="rounded-2xl bg-black/80 p-3 text-white shadow-lg" data-testid="chat-panel">
      <div className="mb-2 flex items-center justify-between">
        <span className="text-[14px] font-semibold">会话聊天</span>
        <button type="button" className="text-[13px] text-white/70" onClick={onClose}>
          收起
        </button>
      </div>
      <div ref={listRef} className="max-h-32 space-y-1 overflow-y-auto" data-testid="chat-list">
        {chatMessages.length === 0 ? (
          <div className="py-2 text-center text-[12px] text-white/50">暂无消息 · 端到端加密</div>
        ) : (
          chatMessages.map((m, i) => (
            <div key={`${m.ts}-${i}`} className={`flex ${m.from === 'me' ? 'justify-end' : 'justify-start'}`}>
              <div className={`max-w-[80%] rounded-xl px-2.5 py-1.5 text-[13px] ${m.from === 'me' ? 'bg-blue-600' : 'bg-neutral-700'}`}>
                <div className="whitespace-pre-wrap break-words">{m.text}</div>
                <div className="mt-0.5 text-right text-[10px] text-white/60">{hourMinute(m.ts)}</div>
              </div>
            </div>
          ))
        )}
      </div>
      <div className="mt-2 flex gap-2">
        <input
          className="min-w-0 flex-1 rounded-lg bg-white/10 px-2.5 py-1.5 text-[14px] outline-none placeholder:text-white/40"
          placeholder="输入消息…"
          value={chatInput}
          onChange={(e) => onSetChatInput(e.target.value)}
          onKeyDown={(e) => {
            if (!isLineEnter(e.nativeEvent) || blank) return;
            e.preventDefault();
            onSendMessage(chatInput);
          }}
        />
        <button
          type="button"
          className="rounded-lg bg-blue-600 px-3 text-[14px] disabled:opacity-40"
          disabled={blank}
          onClick={() => onSendMessage(chatInput)}
        >
          发送
        </button>
      </div>
    </div>
  );
}

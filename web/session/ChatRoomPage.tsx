// "/chat/:roomId": an end-to-end encrypted chat with the other member of a room.
import { useEffect, useRef, useState } from 'react';
import { useNavigate, useParams } from 'react-router-dom';
import { currentToken, useAccountRun } from '../shared/auth/accountRun';
import { getTurnIceServers } from '../shared/api/turn';
import { invoke } from '../shared/platform/bridge';
import { isLineEnter } from '../shared/lib/composingKey';
import { ChatRoom, type ChatRoomState } from './chatRoom';
import { PeerLink } from './peerLink';
import { SignalingClient } from './signalingClient';

export function ChatRoomPage() {
  const { roomId = '' } = useParams();
  const navigate = useNavigate();
  const account = useAccountRun();
  const [st, setSt] = useState<ChatRoomState>({ sig: 'idle', kex: 'idle', ch: 'closed', err: null, messages: [] });
  const [text, setText] = useState('');
  const roomRef = useRef<ChatRoom | null>(null);

  useEffect(() => {
    const room = new ChatRoom(
      roomId,
      currentToken,
      {
        invoke: (cmd, payload, options) => invoke(cmd, payload, options),
        getIceServers: getTurnIceServers,
        makeSignaling: (o) => new SignalingClient(o),
        makePeer: (o) => new PeerLink(o),
        now: () => Date.now(),
      },
      setSt,
      (p, o) => navigate(p, o),
    );
    roomRef.current = room;
    void room.start();
    return () => {
      room.close();
      roomRef.current = null;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [roomId, account]);

  const canSend = text.trim() !== '' && st.ch === 'open' && st.kex === 'done';
  const send = async () => {
    if (await roomRef.current?.send(text)) setText('');
  };

  return (
    <div className="velk-app-light flex min-h-0 flex-1 flex-col" data-testid="chat-room">
      <header className="velk-l-header-sm gap-3">
        <button type="button" className="velk-l-back shrink-0 text-[15px]" onClick={() => navigate(-1)}>
          ← 返回
        </button>
        <div className="min-w-0 flex-1">
          <div className="text-[11px] text-slate-500">room</div>
          <div className="truncate text-[14px] font-semibold" data-testid="chat-room-id">
            {roomId}
          </div>
        </div>
        <div className="shrink-0 text-right text-[11px] leading-4">
          <div data-testid="chat-sig">sig: {st.sig}</div>
          <div data-testid="chat-kex">kex: {st.kex}</div>
          <div data-testid="chat-ch" className={st.ch === 'open' ? 'text-emerald-600' : ''}>
            ch: {st.ch}
          </div>
        </div>
      </header>
      {st.err ? (
        <div className="velk-l-alert velk-l-alert-err mx-4 mt-2" data-testid="chat-error">
          {st.err}
        </div>
      ) : null}
      <div className="min-h-0 flex-1 space-y-2 overflow-y-auto px-4 py-3">
        {st.messages.length === 0 ? (
          <div className="velk-l-empty-desc text-center text-[13px]">等待握手与 DataChannel 打开;首次连接需对端在同一 room。</div>
        ) : (
          st.messages.map((m) => (
            <div
              key={m.id}
              className={`flex ${m.from === 'me' ? 'justify-end' : m.from === 'peer' ? 'justify-start' : 'justify-center'}`}
              data-testid={`chat-msg-${m.from}`}
            >
              <div
                className={
                  m.from === 'system'
                    ? 'text-[12px] text-slate-500'
                    : `max-w-[78%] rounded-2xl px-3 py-2 text-[14px] ${m.from === 'me' ? 'bg-sky-500 text-white' : 'bg-slate-100'}`
                }
              >
                {m.text}
              </div>
            </div>
          ))
        )}
      </div>
      <div className="flex gap-2 border-t border-slate-200 px-4 py-3" style={{ paddingBottom: 'calc(0.75rem + var(--velk-sab))' }}>
        <input
          className="velk-l-input min-w-0 flex-1"
          placeholder="输入消息(E2E 加密)"
          value={text}
          data-testid="chat-input"
          onChange={(e) => setText(e.target.value)}
          onKeyDown={(e) => {
            if (isLineEnter(e.nativeEvent)) void send();
          }}
        />
        <button type="button" className="velk-l-btn-primary shrink-0 px-4" disabled={!canSend} data-testid="chat-send" onClick={() => void send()}>
          发送
        </button>
      </div>
    </div>
  );
}

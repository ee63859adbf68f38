import { PageFrame } from '../../shared/ui/PageFrame';
import {
  clearLocalMessages,
  deleteLocalMessage,
  kindInfo,
  markAllLocalMessagesRead,
  markLocalMessageRead,
  relativeTime,
} from '../../shared/messages/localMessages';
import { useLocalMessages } from './useLocalMessages';
import { SymbolIcon } from '../../shared/ui/SymbolIcon';

const COLOURS: Record<string, string> = {
  cyan: 'bg-cyan-50 text-cyan-700',
  sky: 'bg-sky-50 text-sky-700',
  emerald: 'bg-emerald-50 text-emerald-700',
  violet: 'bg-violet-50 text-violet-700',
  amber: 'bg-amber-50 text-amber-700',
  slate: 'bg-slate-100 text-slate-600',
};

export function MessagesPage() {
  const messages = useLocalMessages();
  const unread = messages.filter((m) => !m.read).length;
  const clear = () => {
    if (window.confirm('确认清空所有消息？')) clearLocalMessages();
  };
  return (
    <PageFrame
      title={unread > 0 ? `消息中心 · ${unread}` : '消息中心'}
      right={
        <button type="button" className="text-[15px] disabled:opacity-40" disabled={messages.length === 0} onClick={clear}>
          清空
        </button>
      }
    >
      {messages.length === 0 ? (
        <div className="velk-l-empty">
          <div className="velk-l-empty-title">暂无消息</div>
        </div>
      ) : (
        <div className="mt-3 space-y-3">
          {unread > 0 && (
            <button type="button" className="velk-l-btn-secondary w-full" onClick={markAllLocalMessagesRead}>
              全部标为已读
            </button>
          )}
          {messages.map((m) => {
            const kind = kindInfo(m.kind);
            return (
              <div
                key={m.id}
                role="button"
                tabIndex={0}
                className="velk-l-card block w-full p-4 text-left"
                data-testid="message"
                onClick={() => markLocalMessageRead(m.id)}
                onKeyDown={(e) => e.key === 'Enter' && markLocalMessageRead(m.id)}
              >
                <div className="flex items-center gap-2">
                  <span
                    className={`inline-flex items-center gap-1 rounded-full px-2 py-0.5 text-[12px] ${COLOURS[kind.colour] ?? COLOURS.slate}`}
                    data-testid="message-kind"
                  >
                    <SymbolIcon symbol={kind.icon} size={13} />
                    {kind.label}
                  </span>
                  {!m.read && <span className="h-2 w-2 rounded-full bg-red-500" aria-label="未读" />}
                  <span className="velk-l-row-meta ml-auto">{relativeTime(m.createdAt)}</span>
                </div>
                <div className="velk-l-row-title mt-2">{m.title}</div>
                {m.body && <div className="velk-l-row-meta mt-1 break-words">{m.body}</div>}
                <div className="mt-2 text-right">
                  <button
                    type="button"
                    className="velk-l-link text-[13px]"
                    onClick={(e) => {
                      e.stopPropagation();
                      deleteLocalMessage(m.id);
                    }}
                  >
                    删除
                  </button>
                </div>
              </div>
            );
          })}
        </div>
      )}
    </PageFrame>
  );
}

import { useCallback, useEffect, useState } from 'react';
import { useNavigate } from 'react-router-dom';
import { PageFrame } from '../../shared/ui/PageFrame';
import { relativeTime } from '../../shared/messages/localMessages';
import { clearRoomHistory, lastLineText, listRecentChats } from './recentChats';
import { chatRoute, sessionRoute } from '../../shared/lib/routes';

export function RecentChatsPage() {
  const navigate = useNavigate();
  const [rooms, setRooms] = useState(listRecentChats);
  const reload = useCallback(() => setRooms(listRecentChats()), []);
  useEffect(() => {
    window.addEventListener('focus', reload);
    return () => window.removeEventListener('focus', reload);
  }, [reload]);

  const clear = (roomId: string) => {
    if (!window.confirm(`确认清空房间 ${roomId} 的聊天历史？`)) return;
    clearRoomHistory(roomId);
    reload();
  };

  return (
    <PageFrame
      title="最近会话"
      right={
        <button type="button" className="text-[15px]" onClick={reload}>
          刷新
        </button>
      }
    >
      {rooms.length === 0 ? (
        <div className="velk-l-empty">
          <div className="velk-l-empty-title">暂无聊天记录</div>
          <div className="velk-l-empty-desc">进入会话后聊天内容会自动保存到本地</div>
        </div>
      ) : (
        <div className="mt-3 space-y-3">
          {rooms.map((r) => (
            <div key={r.roomId} className="velk-l-card space-y-1 p-4" data-testid="recent-chat">
              <div className="break-all font-mono text-[13px]">{r.roomId}</div>
              <div className="velk-l-row-title truncate">{lastLineText(r.last)}</div>
              <div className="velk-l-row-meta">
                {relativeTime(r.lastTs)} · {r.count} 条
              </div>
              <div className="flex gap-2 pt-2">
                <button type="button" className="velk-l-btn-secondary flex-1" onClick={() => navigate(sessionRoute(r.roomId))}>
                  远程控制
                </button>
                <button type="button" className="velk-l-btn-secondary flex-1" onClick={() => navigate(chatRoute(r.roomId))}>
                  仅聊天
                </button>
                <button type="button" className="velk-l-btn-secondary" title="清空此房间历史" onClick={() => clear(r.roomId)}>
                  清除
                </button>
              </div>
            </div>
          ))}
        </div>
      )}
    </PageFrame>
  );
}

import { useState } from 'react';
import { useNavigate } from 'react-router-dom';
import { chatRoute, sessionRoute } from '../../shared/lib/routes';
import { WolPanel } from './WolPanel';

export function DevSection() {
  const navigate = useNavigate();
  const [room, setRoom] = useState('');
  const r = room.trim();
  const open = (to: (room: string) => string) => r && navigate(to(r));
  return (
    <section className="velk-l-section">
      <details className="velk-l-card p-4">
        <summary className="velk-l-row-title cursor-pointer">开发工具</summary>
        <div className="mt-3 flex gap-2">
          <input
            className="velk-l-input"
            placeholder="手动 room id"
            value={room}
            onChange={(e) => setRoom(e.target.value)}
            onKeyDown={(e) => e.key === 'Enter' && open(sessionRoute)}
          />
          <button type="button" className="velk-l-btn-secondary shrink-0" disabled={!r} onClick={() => open(sessionRoute)}>
            远控
          </button>
          <button type="button" className="velk-l-btn-secondary shrink-0" disabled={!r} onClick={() => open(chatRoute)}>
            聊天
          </button>
        </div>
        <WolPanel />
      </details>
    </section>
  );
}

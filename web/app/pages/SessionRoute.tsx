import { useParams, useSearchParams } from 'react-router-dom';
import { PageFrame } from '../ui/PageFrame';

/** What the session route carries; the session screen mounts here. */
export function useSessionRoute() {
  const { roomId = '' } = useParams();
  const [q] = useSearchParams();
  return {
    roomId,
    role: q.get('role') ?? 'controller',
    remoteOs: q.get('remoteOs') ?? '',
    sessionId: q.get('sessionId'),
    sameAccount: q.get('sameAccount') === '1',
  };
}

export function SessionRoute() {
  const s = useSessionRoute();
  return (
    <PageFrame title="远程会话">
      <dl className="velk-l-card mt-3 space-y-1 p-4 text-[13px]" data-testid="session-route">
        <div>
          room: <span data-testid="session-room">{s.roomId}</span>
        </div>
        <div>
          session: <span data-testid="session-id">{s.sessionId ?? ''}</span>
        </div>
        <div>
          os: {s.remoteOs || '—'} · {s.sameAccount ? '同账号' : '非同账号'}
        </div>
      </dl>
    </PageFrame>
  );
}

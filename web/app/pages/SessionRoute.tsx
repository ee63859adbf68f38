import { useParams, useSearchParams } from 'react-router-dom';
import { readSameAccount } from '../../session/linkRules';
import { SessionScreen } from '../../session/SessionScreen';
import { serviceSaidSameAccount } from '../devices/sessionAddress';
import { sessionFeatures } from '../sessionFeatures';

/**
 * What the session route carries; the session screen mounts here. Same account needs both the
 * address's flag and the service's answer for this room: the flag alone never skips consent.
 */
export function useSessionRoute() {
  const { roomId = '' } = useParams();
  const [q] = useSearchParams();
  const flagged =
    typeof window === 'undefined' ? q.get('sameAccount') === '1' : readSameAccount(window.location.search, window.location.hash);
  return {
    roomId,
    role: q.get('role') ?? 'controller',
    remoteOs: q.get('remoteOs') ?? '',
    sessionId: q.get('sessionId'),
    sameAccount:
      (flagged || q.get('sameAccount') === '1' || q.get('sameAccount') === 'true') && serviceSaidSameAccount(roomId),
  };
}

export function SessionRoute() {
  const s = useSessionRoute();
  // A new room is a new screen: its state starts afresh.
  return (
    <SessionScreen
      key={s.roomId}
      roomId={s.roomId}
      serviceSessionId={s.sessionId}
      sameAccount={s.sameAccount}
      remoteOs={s.remoteOs}
      features={sessionFeatures}
    />
  );
}

// Binds the room session and the waiting poller to React: one runner per room text and signed-in
// account (`useAccountRun`); a refreshed token keeps the runner, which reads the token in force.
import { useEffect, useRef, useState, useSyncExternalStore } from 'react';
import { currentToken } from '../../shared/auth/accountRun';
import { ControlledRoomSession } from './controlledRoom';
import type { RoomView } from './roomView';
import { ControlledWaiting, type WaitingView } from './waiting';

const noSubscribe = () => () => {};
const nothing = () => null;

export function useControlledRoom(room: string | null, account: number) {
  const [session, setSession] = useState<ControlledRoomSession | null>(null);
  useEffect(() => {
    if (!room || !currentToken()) {
      setSession(null);
      return;
    }
    const s = new ControlledRoomSession(room, currentToken);
    setSession(s);
    void s.start();
    return () => s.stop();
  }, [room, account]);
  const view = useSyncExternalStore<RoomView | null>(session?.view.subscribe ?? noSubscribe, session?.view.get ?? nothing);
  return { session, view };
}

export function useControlledWaiting(active: boolean, account: number, onRoom: (roomId: string) => void) {
  const onRoomRef = useRef(onRoom);
  onRoomRef.current = onRoom;
  const [waiting, setWaiting] = useState<ControlledWaiting | null>(null);
  useEffect(() => {
    if (!active || !currentToken()) {
      setWaiting(null);
      return;
    }
    const w = new ControlledWaiting((room) => onRoomRef.current(room));
    setWaiting(w);
    w.start();
    return () => w.stop();
  }, [active, account]);
  const view = useSyncExternalStore<WaitingView | null>(waiting?.view.subscribe ?? noSubscribe, waiting?.view.get ?? nothing);
  return { waiting, view };
}

// Binds the room session and the waiting poller to React: one runner per room text and token.
import { useEffect, useRef, useState, useSyncExternalStore } from 'react';
import { ControlledRoomSession } from './controlledRoom';
import type { RoomView } from './roomView';
import { ControlledWaiting, type WaitingView } from './waiting';

const noSubscribe = () => () => {};
const nothing = () => null;

export function useControlledRoom(room: string | null, token: string | null) {
  const [session, setSession] = useState<ControlledRoomSession | null>(null);
  useEffect(() => {
    if (!room || !token) {
      setSession(null);
      return;
    }
    const s = new ControlledRoomSession(room, token);
    setSession(s);
    void s.start();
    return () => s.stop();
  }, [room, token]);
  const view = useSyncExternalStore<RoomView | null>(session?.view.subscribe ?? noSubscribe, session?.view.get ?? nothing);
  return { session, view };
}

export function useControlledWaiting(active: boolean, token: string | null, onRoom: (roomId: string) => void) {
  const onRoomRef = useRef(onRoom);
  onRoomRef.current = onRoom;
  const [waiting, setWaiting] = useState<ControlledWaiting | null>(null);
  useEffect(() => {
    if (!active || !token) {
      setWaiting(null);
      return;
    }
    const w = new ControlledWaiting((room) => onRoomRef.current(room));
    setWaiting(w);
    w.start();
    return () => w.stop();
  }, [active, token]);
  const view = useSyncExternalStore<WaitingView | null>(waiting?.view.subscribe ?? noSubscribe, waiting?.view.get ?? nothing);
  return { waiting, view };
}

// The physical pad's frame loop: reads the platform's pad list each animation frame while a pad
// is present and hands each frame's events on as one list; a pad that goes away releases what it
// held. Without a pad no frame is asked for (the platform tells of a new pad by its connected
// event): a page that asks for every frame has its other work after an input wait for the next
// one, and a tap's click with it.
import type { Clock } from '../clock';
import type { InputEvent } from '../inputEvent';
import { firstPad, type GamepadLike, PadPoller, type PadPollerOptions } from './physicalPad';

export interface PadPresence {
  connected: boolean;
  padId: string | null;
}

export interface PadLoopDeps extends PadPollerOptions {
  getGamepads(): ArrayLike<GamepadLike | null> | null | undefined;
  clock: Pick<Clock, 'requestFrame' | 'cancelFrame' | 'now'>;
  onEvents(events: InputEvent[]): void;
  onPresence(p: PadPresence): void;
}

export interface PadLoop {
  /** The platform's connected or disconnected event. */
  presenceChanged(): void;
  stop(): void;
}

export function startPadLoop(deps: PadLoopDeps): PadLoop {
  const poller = new PadPoller({ ...deps, now: deps.now ?? deps.clock.now });
  let frame: number | null = null;
  let stopped = false;
  let presence: PadPresence = { connected: false, padId: null };

  const read = (): GamepadLike | null => {
    try {
      return firstPad(deps.getGamepads());
    } catch {
      return null;
    }
  };
  const setPresence = (p: PadPresence) => {
    if (p.connected === presence.connected && p.padId === presence.padId) return;
    presence = p;
    deps.onPresence(p);
  };
  const releaseHeld = () => {
    const ups = poller.release();
    if (ups.length) deps.onEvents(ups);
  };
  const run = () => {
    if (frame == null && !stopped) frame = deps.clock.requestFrame(tick);
  };
  const tick = () => {
    frame = null;
    if (stopped) return;
    const pad = read();
    if (!pad) {
      if (presence.connected) releaseHeld();
      setPresence({ connected: false, padId: null });
      return;
    }
    setPresence({ connected: true, padId: pad.id });
    const events = poller.step(pad);
    if (events.length) deps.onEvents(events);
    run();
  };

  const first = read();
  setPresence(first ? { connected: true, padId: first.id } : { connected: false, padId: null });
  if (first) run();

  return {
    presenceChanged() {
      if (stopped) return;
      const pad = read();
      if (!pad) {
        releaseHeld();
        setPresence({ connected: false, padId: null });
      } else {
        setPresence({ connected: true, padId: pad.id });
        run();
      }
    },
    stop() {
      if (stopped) return;
      stopped = true;
      if (frame != null) deps.clock.cancelFrame(frame);
      frame = null;
      releaseHeld();
      setPresence({ connected: false, padId: null });
    },
  };
}

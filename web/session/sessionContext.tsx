// What the session screen hands its features: the link's state (read-only) and commands, the
// screen's surfaces, store and setters, the entry points features supply to each other, and
// signalling handlers.
import { createContext, useContext, useLayoutEffect, useRef } from 'react';
import { shallow } from 'zustand/shallow';
import { useStoreWithEqualityFn } from 'zustand/traditional';
import type { LinkView, ReadRef, SessionRefs } from './linkState';
import type { SignalMessage } from './signalingClient';
import type { SessionSetters, SessionState, SessionStore } from './sessionStore';
import type { DisplayPref, LeaveReason, RemoteOs, SessionEntryPoints, SignalHandler } from './sessionTypes';

export type EntryName = keyof SessionEntryPoints;
type EntryFn<K extends EntryName> = SessionEntryPoints[K] extends (...a: infer A) => infer R ? (...a: A) => R : never;

/** Entry points supplied so far; each name holds the latest supplier's function. */
export class EntryRegistry {
  private readonly map = new Map<EntryName, Array<{ fn: unknown }>>();

  /** Supplies entry points; the returned function withdraws them. The newest supplier of a name wins. */
  provide(entries: Partial<SessionEntryPoints>): () => void {
    const added: Array<[EntryName, { fn: unknown }]> = [];
    for (const [name, fn] of Object.entries(entries) as Array<[EntryName, unknown]>) {
      if (typeof fn !== 'function') continue;
      const slot = { fn };
      const list = this.map.get(name) ?? [];
      list.push(slot);
      this.map.set(name, list);
      added.push([name, slot]);
    }
    return () => {
      for (const [name, slot] of added) {
        const list = this.map.get(name);
        const i = list?.indexOf(slot) ?? -1;
        if (list && i >= 0) list.splice(i, 1);
      }
    };
  }

  get<K extends EntryName>(name: K): EntryFn<K> | undefined {
    const list = this.map.get(name);
    return list?.length ? (list[list.length - 1].fn as EntryFn<K>) : undefined;
  }

  has(name: EntryName): boolean {
    return !!this.map.get(name)?.length;
  }

  /** Calls the entry point when one is supplied; undefined otherwise. */
  call<K extends EntryName>(name: K, ...args: Parameters<EntryFn<K>>): ReturnType<EntryFn<K>> | undefined {
    const fn = this.get(name) as ((...a: unknown[]) => ReturnType<EntryFn<K>>) | undefined;
    return fn ? fn(...args) : undefined;
  }
}

/** Handlers of incoming signalling kinds that the link hands on (display-list, stream-stats, remote-fs ...). */
export class SignalHandlers {
  private readonly map = new Map<string, Set<SignalHandler>>();

  on(kind: string, handler: SignalHandler): () => void {
    const set = this.map.get(kind) ?? new Set();
    set.add(handler);
    this.map.set(kind, set);
    return () => set.delete(handler);
  }

  /** Hands the message to every handler of its kind; true when there was one. */
  dispatch(msg: SignalMessage): boolean {
    const set = this.map.get(msg.kind);
    if (!set?.size) return false;
    for (const h of [...set]) {
      try {
        h(msg);
      } catch (e) {
        console.log(`[session] handler of ${msg.kind} failed: ${e instanceof Error ? e.message : String(e)}`);
      }
    }
    return true;
  }
}

/** Screen actions that features and controls call. */
export interface SessionActions {
  /** Leaves the session: session end, `bye` {reason}, link closed 80 ms later, back one entry. */
  leave(reason: LeaveReason): void;
  /** "一键重连": nudge, buffering notice, offer with an ICE restart. */
  reconnect(): void;
  showBuffering(reason: string, text?: string | null, maxMs?: number): void;
  clearBuffering(): void;
  /** Sends one signalling message; false without a client. */
  sendSignal(msg: SignalMessage): boolean;
  /** Sends one message on "ctrl"; false when it is not open. */
  sendFrame(bytes: Uint8Array): boolean;
  /** Sends one message on "media" (or "ctrl"); false when dropped. */
  sendMediaFrame(bytes: Uint8Array): boolean;
  /** Sends one sound frame on "media", else on "ctrl" while it holds little; false when dropped. */
  sendSoundFrame(bytes: Uint8Array): boolean;
  togglePrivacy(key: 'lockOnEnd' | 'muteHost' | 'privacyBlackout' | 'streamBlack' | 'clipboardSync'): void;
  powerAction(action: 'restart' | 'shutdown'): void;
  /** Input lock switch: off shows "已锁定输入，可长按画面截图". */
  switchInput(on: boolean): void;
}

/** What features may ask of the link beyond sending: the link changes its own state. */
export interface LinkCommands {
  /** Which surfaces the pictures go to (the display selection's choice). */
  setDisplayPref(pref: DisplayPref): void;
  /** Audio playback on or off (incoming audio is dropped while off). */
  setAudioPlayback(on: boolean): void;
  /** A picture was drawn at `at` (ms since the epoch): the last picture time never goes back. */
  notePictureAt(at: number): void;
  /** An offer with an ICE restart is about to go out: the answer to the last offer no longer counts. */
  prepareOfferRestart(): void;
  /** An offer with an ICE restart on the current peer link (none without one). */
  restartIce(): Promise<void>;
}

/** The screen's surfaces and the files feature's slots, as features see them. */
export interface ScreenRefs {
  canvasRef: ReadRef<HTMLCanvasElement | null>;
  pipCanvasRef: ReadRef<HTMLCanvasElement | null>;
  sinkRef: ReadRef<SessionRefs['sinkRef']['current']>;
  pipSinkRef: ReadRef<SessionRefs['pipSinkRef']['current']>;
  audioRef: ReadRef<SessionRefs['audioRef']['current']>;
  /** The files feature's own: set by it, finished and dropped by the link with a run. */
  fileTxRef: SessionRefs['fileTxRef'];
  fileRxRef: SessionRefs['fileRxRef'];
}

/** The refs of the screen as handed to features: the surfaces read-only, the files slots as they are. */
export function screenRefs(r: SessionRefs): ScreenRefs {
  const { canvasRef, pipCanvasRef, sinkRef, pipSinkRef, audioRef, fileTxRef, fileRxRef } = r;
  return { canvasRef, pipCanvasRef, sinkRef, pipSinkRef, audioRef, fileTxRef, fileRxRef };
}

export interface SessionContextValue extends ScreenRefs, SessionSetters, SessionActions, LinkCommands {
  /** The link's state, read-only. */
  link: LinkView;
  /** Route: room id (decoded), the service's session id, same account, the remote OS class. */
  room: string;
  serviceSessionId: string | null;
  sameAccount: boolean;
  remoteOs: RemoteOs;
  store: SessionStore;
  entries: EntryRegistry;
  signals: SignalHandlers;
  /** Stable wrappers of the entry points: they call the current supplier, or do nothing. */
  call: EntryRegistry['call'];
}

export const SessionContext = createContext<SessionContextValue | null>(null);

export function useSession(): SessionContextValue {
  const ctx = useContext(SessionContext);
  if (!ctx) throw new Error('useSession outside the session screen');
  return ctx;
}

/** Reads the screen's state with a selector; re-renders only when the selected value changes (shallowly). */
export function useSessionState<T>(select: (s: SessionState) => T): T {
  return useStoreWithEqualityFn(useSession().store, select, shallow);
}

/**
 * Supplies entry points for as long as the calling component is mounted. The functions may change
 * between renders: the latest ones are always called. Supplied before the link starts.
 */
export function useProvideEntries(entries: Partial<SessionEntryPoints>): void {
  const { entries: registry } = useSession();
  const latest = useRef(entries);
  latest.current = entries;
  const names = Object.keys(entries).sort().join(',');
  useLayoutEffect(() => {
    const wrapped: Record<string, unknown> = {};
    for (const name of names ? names.split(',') : []) {
      wrapped[name] = (...args: unknown[]) =>
        (latest.current[name as EntryName] as ((...a: unknown[]) => unknown) | undefined)?.(...args);
    }
    return registry.provide(wrapped as Partial<SessionEntryPoints>);
  }, [registry, names]);
}

/** Handles an incoming signalling kind for as long as the calling component is mounted. */
export function useSignalHandler(kind: string, handler: SignalHandler): void {
  const { signals } = useSession();
  const latest = useRef(handler);
  latest.current = handler;
  useLayoutEffect(() => signals.on(kind, (m) => latest.current(m)), [signals, kind]);
}

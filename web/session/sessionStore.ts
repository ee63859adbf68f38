// The session screen's state, one store per mounted screen; features read it with selectors.
import { createStore, type StoreApi } from 'zustand';
import { closedLayers, type LayerName, type Layers, setLayerIn } from './layers';
import type { SignalStatus } from './signalingClient';
import type {
  BufferingNotice,
  ChannelState,
  ChatEntry,
  ConfirmState,
  FrameStats,
  KexState,
  PrivacySettings,
  RemoteDisplay,
  RemoteDisplayMode,
  StreamStats,
} from './sessionTypes';

/**
 * State that features keep in the screen's store. A feature adds its fields by augmenting this
 * interface in its own file:
 *   declare module '../session/sessionStore' { interface SessionFeatureState { touchMode: 'pointer' | 'direct' } }
 * and sets them with `store.setState`.
 */
// eslint-disable-next-line @typescript-eslint/no-empty-object-type
export interface SessionFeatureState {}

export interface SessionCoreState {
  sigStatus: SignalStatus | 'error' | null;
  kexState: KexState;
  chState: ChannelState;
  confirmState: ConfirmState;
  err: string | null;
  toast: string | null;
  buffering: BufferingNotice | null;
  gaveUp: boolean;
  hasVideo: boolean;
  hasPipVideo: boolean;
  hasAudio: boolean;
  stats: FrameStats;
  /** Codec of the last received picture: "Jpeg", "H264" or "Unknown". */
  frameCodec: string;
  inputEnabled: boolean;
  privacy: PrivacySettings;
  micOn: boolean;
  layers: Layers;
  streamStats: StreamStats | null;
  remoteDisplays: RemoteDisplay[];
  remoteCurrentDisplayId: number | null;
  remotePipActive: boolean;
  remotePipDisplayId: number | null;
  remoteDisplayModes: RemoteDisplayMode[];
  chatMessages: ChatEntry[];
  /** Layout: window wider than high; immersive; local zoom and pan of the picture. */
  landscape: boolean;
  immersive: boolean;
  zoom: { scale: number; x: number; y: number; gesture: boolean };
  /** Pixels: the soft keyboard's inset while it is open, the bottom safe area. */
  keyboardInset: number;
  bottomSafe: number;
}

export type SessionState = SessionCoreState & SessionFeatureState;
export type SessionStore = StoreApi<SessionState>;

type Update<T> = T | ((prev: T) => T);
const apply = <T,>(u: Update<T>, prev: T): T => (typeof u === 'function' ? (u as (p: T) => T)(prev) : u);

export function initialSessionState(clipboardSync: boolean): SessionCoreState {
  return {
    sigStatus: 'connecting',
    kexState: 'idle',
    chState: 'closed',
    confirmState: 'idle',
    err: null,
    toast: null,
    buffering: null,
    gaveUp: false,
    hasVideo: false,
    hasPipVideo: false,
    hasAudio: false,
    stats: { fps: 0, srcWidth: 0, srcHeight: 0, dropped: 0 },
    frameCodec: 'Jpeg',
    inputEnabled: true,
    privacy: { clipboardSync, lockOnEnd: false, muteHost: false, privacyBlackout: false, streamBlack: false },
    micOn: false,
    layers: closedLayers(),
    streamStats: null,
    remoteDisplays: [],
    remoteCurrentDisplayId: null,
    remotePipActive: false,
    remotePipDisplayId: null,
    remoteDisplayModes: [],
    chatMessages: [],
    landscape: typeof window !== 'undefined' && window.innerWidth > window.innerHeight,
    immersive: false,
    zoom: { scale: 1, x: 0, y: 0, gesture: false },
    keyboardInset: 0,
    bottomSafe: 0,
  };
}

export function createSessionStore(clipboardSync: boolean): SessionStore {
  return createStore<SessionState>(() => initialSessionState(clipboardSync) as SessionState);
}

/** Setters of the Parts' names, bound to one store. */
export function sessionSetters(store: SessionStore) {
  const set = <K extends keyof SessionCoreState>(key: K) => (u: Update<SessionCoreState[K]>) =>
    store.setState((s) => ({ [key]: apply(u, s[key]) }) as Partial<SessionState>);
  return {
    setErr: set('err'),
    setSigStatus: set('sigStatus'),
    setKexState: set('kexState'),
    setChState: set('chState'),
    setConfirmState: set('confirmState'),
    setGaveUp: set('gaveUp'),
    setHasVideo: set('hasVideo'),
    setHasPipVideo: set('hasPipVideo'),
    setHasAudio: set('hasAudio'),
    setStats: set('stats'),
    setFrameCodec: set('frameCodec'),
    setInputEnabled: set('inputEnabled'),
    setPrivacy: set('privacy'),
    setMicOn: set('micOn'),
    setStreamStats: set('streamStats'),
    setRemoteDisplays: set('remoteDisplays'),
    setRemoteCurrentDisplayId: set('remoteCurrentDisplayId'),
    setRemotePipActive: set('remotePipActive'),
    setRemotePipDisplayId: set('remotePipDisplayId'),
    setRemoteDisplayModes: set('remoteDisplayModes'),
    setChatMessages: set('chatMessages'),
    setImmersive: set('immersive'),
    setZoom: set('zoom'),
    setLayer: (name: LayerName, open: boolean) =>
      store.setState((s) => ({ layers: setLayerIn(s.layers, name, open) })),
    toggleLayer: (name: LayerName) =>
      store.setState((s) => ({ layers: setLayerIn(s.layers, name, !s.layers[name]) })),
  };
}

export type SessionSetters = ReturnType<typeof sessionSetters>;

/** Channel open and key derived: every feature action is enabled. */
export const selectReady = (s: SessionCoreState): boolean => s.chState === 'open' && s.kexState === 'done';

// The stream, display and audio controls of one session screen, made once per screen from its
// context: stream quality control, display selection, the audio player and the microphone.
import type { SessionContextValue } from '../session/sessionContext';
import { selectReady } from '../session/sessionStore';
import { testHooks } from '../session/testHooks';
import type { RemoteDisplay as StoreDisplay, RemoteDisplayMode as StoreMode } from '../session/sessionTypes';
import { AudioPlayer } from './audio/audioPlayer';
import { audioBufferForRtt } from './audio/format';
import { MicUplink } from './audio/micUplink';
import { DisplayControl } from './displays/displayControl';
import type { DisplayMode, RemoteDisplay } from './displays/displayModel';
import { linkStore } from './linkStore';
import { StreamControl } from './quality/streamControl';
import type { StreamEnv } from './quality/streamEnv';
import { buildViewport } from './quality/tuneMessages';
import { h264Allowed, setH264Promoted, videoStore } from './videoStore';

export interface StreamControls {
  stream: StreamControl;
  displays: DisplayControl;
  player: AudioPlayer | null;
  mic: MicUplink | null;
  sendViewport(): void;
  createAudioSink(): AudioPlayer;
  startMicUplink(send: (frame: Uint8Array) => boolean): Promise<void>;
  stopMicUplink(): void;
  /** Loops, listeners and store mirrors; answers the teardown. */
  start(): () => void;
}

declare module '../session/sessionTypes' {
  interface SessionEntryPoints {
    /** A new picture: pointer position and last move forgotten, local cursor hidden, pan and zoom reset. */
    resetView(): void;
  }
}

export interface MediaProbe {
  audio(): (ReturnType<AudioPlayer['stats']> & { decoding: number; targetBufferMs: number; maxBufferMs: number }) | null;
  mic(): { active: boolean; sent: number; dropped: number } | null;
  displays(): ReturnType<DisplayControl['getSnapshot']>;
  stream(): ReturnType<StreamControl['getSnapshot']>;
}

declare global {
  interface Window {
    /** The player's and the uplink's counters, for test runs that asked for the automation handle. */
    __telvaneMedia?: MediaProbe;
  }
}

/** Installs `__telvaneMedia` when the run asked for the automation handle; answers the removal. */
export function installMediaProbe(ctx: SessionContextValue): () => void {
  if (!testHooks().jointSession) return () => undefined;
  const c = () => streamControlsFor(ctx);
  const probe: MediaProbe = {
    audio: () => {
      const p = c().player;
      return p ? { ...p.stats(), decoding: p.decoding, targetBufferMs: p.targetBufferMs, maxBufferMs: p.maxBufferMs } : null;
    },
    mic: () => {
      const m = c().mic;
      return m ? { active: m.active, sent: m.sent, dropped: m.dropped } : null;
    },
    displays: () => c().displays.getSnapshot(),
    stream: () => c().stream.getSnapshot(),
  };
  window.__telvaneMedia = probe;
  return () => {
    if (window.__telvaneMedia === probe) delete window.__telvaneMedia;
  };
}

const made = new WeakMap<SessionContextValue['entries'], StreamControls>();

/** The controls of the screen whose context this is (made on first use). */
export function streamControlsFor(ctx: SessionContextValue): StreamControls {
  let c = made.get(ctx.entries);
  if (!c) {
    c = makeControls(ctx);
    made.set(ctx.entries, c);
  }
  return c;
}

function sendSignal(ctx: SessionContextValue, kind: string, payload: unknown): void {
  const sig = ctx.link.signal;
  if (!sig) throw new Error('no signalling client');
  sig.send({ kind, payload });
}

function streamEnv(ctx: SessionContextValue, displays: () => DisplayControl): StreamEnv {
  const st = () => ctx.store.getState();
  const video = () => videoStore.getState();
  return {
    send: (kind, payload) => sendSignal(ctx, kind, payload),
    hasSignal: () => !!ctx.link.signal,
    ctrlOpen: () => ctx.link.chOpen,
    kexDone: () => ctx.link.kexDone,
    hasPeer: () => !!ctx.link.peer,
    hasVideo: () => video().hasVideo,
    picture: () => video().stats,
    lastVideoAt: () => ctx.link.lastVideoAt,
    link: () => linkStore.getState().figures,
    codecLabel: () => video().codecLabel,
    jpegLock: () => video().jpegLock,
    h264Allowed,
    promoted: () => video().h264Promoted,
    setPromoted: setH264Promoted,
    clearJpegLock: () => {
      // the video side also forgets when the current H.264 run began
      ctx.call('clearJpegLock');
      videoStore.setState({ jpegLock: false });
    },
    currentDisplay: () => displays().hostDisplay(),
    sendViewport: () => controlsOf(ctx).sendViewport(),
    peerStates: () => {
      const p = ctx.link.peer;
      return { ice: p?.iceConnectionState ?? 'new', connection: p?.connectionState ?? 'new' };
    },
    restartIce: () => ctx.restartIce(),
    markOfferForRestart: () => ctx.prepareOfferRestart(),
    showBuffering: (reason, text) => ctx.showBuffering(reason, text),
    clearBuffering: () => ctx.clearBuffering(),
    bufferingShown: () => st().buffering != null,
    errorText: () => st().err,
    setError: (t) => ctx.setErr(t),
    userAgent: () => (typeof navigator === 'undefined' ? '' : navigator.userAgent),
    log: (...a) => console.log(...a),
  };
}

const controlsOf = (ctx: SessionContextValue) => streamControlsFor(ctx);

const toStoreDisplay = (d: RemoteDisplay): StoreDisplay => ({
  id: d.id,
  name: d.name,
  width: d.width,
  height: d.height,
  primary: d.primary,
  ...(d.scale != null ? { scale: d.scale } : {}),
  ...(d.logicalWidth != null ? { logicalWidth: d.logicalWidth } : {}),
  ...(d.logicalHeight != null ? { logicalHeight: d.logicalHeight } : {}),
});

function sameDisplay(a: StoreDisplay, b: StoreDisplay): boolean {
  const keys = new Set([...Object.keys(a), ...Object.keys(b)] as (keyof StoreDisplay)[]);
  return [...keys].every((k) => a[k] === b[k]);
}

const toStoreMode = (m: DisplayMode): StoreMode => {
  const out: StoreMode = { width: m.width, height: m.height, hidpi: m.hidpi, osSettable: m.osSettable };
  if (m.logicalWidth != null) out.logicalWidth = m.logicalWidth;
  if (m.logicalHeight != null) out.logicalHeight = m.logicalHeight;
  if (m.scale != null) out.scale = m.scale;
  if (m.kind != null) out.kind = m.kind;
  if (m.label != null) out.label = m.label;
  if (m.sub != null) out.sub = m.sub;
  return out;
};

function makeControls(ctx: SessionContextValue): StreamControls {
  let displays: DisplayControl;
  const stream = new StreamControl(streamEnv(ctx, () => displays));
  displays = new DisplayControl({
    hasSignal: () => !!ctx.link.signal,
    isReady: () => ctx.link.chOpen && ctx.link.kexDone,
    send: (kind, payload) => sendSignal(ctx, kind, payload),
    showToast: (t) => ctx.call('showToast', t),
    resetView: () => ctx.call('resetView'),
    showBuffering: (reason, text, maxMs) => ctx.showBuffering(reason, text, maxMs),
    setHasPipVideo: (on) => {
      ctx.setHasPipVideo(on);
      videoStore.setState({ hasPipVideo: on });
    },
    onPrefChange: (pref) => ctx.setDisplayPref(pref),
    onModeApplied: (w, h) => stream.onDisplayModeApplied(w, h),
    onSetDisplayMode: (w, h) => stream.onSetDisplayMode(w, h),
    log: (...a) => console.log(...a),
  });
  ctx.setDisplayPref(displays.getSnapshot().pref);

  const c: StreamControls = {
    stream,
    displays,
    player: null,
    mic: null,
    sendViewport() {
      const sig = ctx.link.signal;
      if (!sig) return;
      sig.send({ kind: 'viewport', payload: buildViewport(window) });
    },
    createAudioSink() {
      c.player?.close();
      const player = new AudioPlayer();
      const b = audioBufferForRtt(linkStore.getState().figures.rtt);
      player.setBufferProfile(b.targetMs, b.maxMs);
      c.player = player;
      return player;
    },
    async startMicUplink(send) {
      c.mic?.stop();
      const mic = new MicUplink(() => ctx.link.sessionId, send);
      c.mic = mic;
      await mic.start();
      // switched off (or the screen left) while capture was asked for
      if (c.mic !== mic || !mic.active) throw new Error('麦克风已关闭');
    },
    stopMicUplink() {
      c.mic?.stop();
      c.mic = null;
    },
    start() {
      stream.start();
      let ready = selectReady(ctx.store.getState());
      if (ready) displays.onReady();
      const offStore = ctx.store.subscribe((s, prev) => {
        const now = selectReady(s);
        if (now !== ready) {
          ready = now;
          if (now) displays.onReady();
        }
        if (s.chState !== prev.chState || s.kexState !== prev.kexState) stream.updatePromotion();
      });
      const offVideo = videoStore.subscribe((v, prev) => {
        if (v.hasVideo !== prev.hasVideo) stream.updatePromotion();
      });
      const offGaveUp = stream.subscribe(() => {
        const g = stream.getSnapshot().gaveUp;
        if (ctx.store.getState().gaveUp !== g) ctx.setGaveUp(g);
      });
      const offDisplays = displays.subscribe(() => {
        const d = displays.getSnapshot();
        const s = ctx.store.getState();
        const list = d.displays.map(toStoreDisplay);
        if (s.remoteDisplays.length !== list.length || s.remoteDisplays.some((x, i) => !sameDisplay(x, list[i]))) ctx.setRemoteDisplays(list);
        if (s.remoteCurrentDisplayId !== d.currentId) ctx.setRemoteCurrentDisplayId(d.currentId);
        if (s.remotePipActive !== d.pipActive) ctx.setRemotePipActive(d.pipActive);
        if (s.remotePipDisplayId !== d.pipDisplayId) ctx.setRemotePipDisplayId(d.pipDisplayId);
        ctx.setRemoteDisplayModes(d.modes.map(toStoreMode));
      });
      // The jitter buffer follows the round-trip time of each link sample.
      const offLink = linkStore.subscribe((l, prev) => {
        if (l.figures === prev.figures || !c.player) return;
        const b = audioBufferForRtt(l.figures.rtt);
        c.player.setBufferProfile(b.targetMs, b.maxMs);
      });
      // Audio starts from a user gesture: every touch while audio is enabled resumes the player.
      const gesture = () => {
        if (ctx.link.audioEnabled) void c.player?.resume();
      };
      window.addEventListener('pointerdown', gesture, true);
      return () => {
        stream.stop();
        offStore();
        offVideo();
        offGaveUp();
        offDisplays();
        offLink();
        window.removeEventListener('pointerdown', gesture, true);
        c.stopMicUplink();
        made.delete(ctx.entries);
      };
    },
  };
  return c;
}

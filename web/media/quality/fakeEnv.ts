// A scriptable session for tests of stream quality control.
import type { HostDisplay, StreamEnv } from './streamEnv';

export interface FakeSession {
  env: StreamEnv;
  sent: { kind: string; payload: Record<string, unknown> }[];
  tunes(): Record<string, unknown>[];
  viewports: number;
  restarts: number;
  offerMarks: number;
  notice: { reason: string; text: string } | null;
  error: string | null;
  logs: unknown[][];
  s: {
    signal: boolean;
    ctrl: boolean;
    kex: boolean;
    peer: boolean;
    video: boolean;
    fps: number;
    w: number;
    h: number;
    lastVideoAt: number;
    rtt: number;
    loss: number;
    jitter: number;
    score: number;
    codec: string;
    lock: boolean;
    h264: boolean;
    display: HostDisplay | null;
    ice: string;
    connection: string;
    ua: string;
    throwOnSend: boolean;
    promoted: boolean;
  };
}

export function fakeSession(over: Partial<FakeSession['s']> = {}): FakeSession {
  const f: FakeSession = {
    sent: [],
    tunes: () => f.sent.filter((m) => m.kind === 'webrtc-tune').map((m) => m.payload),
    viewports: 0,
    restarts: 0,
    offerMarks: 0,
    notice: null,
    error: null,
    logs: [],
    s: {
      signal: true, ctrl: true, kex: true, peer: true, video: false, fps: 0, w: 0, h: 0, lastVideoAt: 0,
      rtt: 30, loss: 0, jitter: 5, score: 90, codec: 'Jpeg', lock: false, h264: true, display: null,
      ice: 'connected', connection: 'connected', ua: 'Mozilla/5.0 (X11; Linux x86_64)', throwOnSend: false, promoted: false,
      ...over,
    },
    env: undefined as unknown as StreamEnv,
  };
  const s = f.s;
  f.env = {
    send: (kind, payload) => {
      if (s.throwOnSend) throw new Error('socket closed');
      f.sent.push({ kind, payload: payload as Record<string, unknown> });
    },
    hasSignal: () => s.signal,
    ctrlOpen: () => s.ctrl,
    kexDone: () => s.kex,
    hasPeer: () => s.peer,
    hasVideo: () => s.video,
    picture: () => ({ fps: s.fps, srcWidth: s.w, srcHeight: s.h }),
    lastVideoAt: () => s.lastVideoAt,
    link: () => ({ rtt: s.rtt, packetsLost: s.loss, jitter: s.jitter, score: s.score }),
    codecLabel: () => s.codec,
    jpegLock: () => s.lock,
    h264Allowed: () => s.h264 && !s.lock,
    currentDisplay: () => s.display,
    sendViewport: () => void f.viewports++,
    peerStates: () => ({ ice: s.ice, connection: s.connection }),
    restartIce: () => {
      f.restarts++;
      return Promise.reject(new Error('restart failed'));
    },
    markOfferForRestart: () => void f.offerMarks++,
    showBuffering: (reason, text) => void (f.notice = { reason, text }),
    clearBuffering: () => void (f.notice = null),
    bufferingShown: () => f.notice !== null,
    errorText: () => f.error,
    setError: (t) => void (f.error = t),
    promoted: () => s.promoted,
    setPromoted: (v) => void (s.promoted = v),
    clearJpegLock: () => void (s.lock = false),
    userAgent: () => s.ua,
    log: (...a) => void f.logs.push(a),
  };
  return f;
}

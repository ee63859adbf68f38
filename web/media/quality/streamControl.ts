// Stream quality control of one session screen: the user's choices, adaptive quality, the
// small-picture rescue, the switch to H.264 and the recovery poll.
import { writeText } from '../../shared/lib/storage';
import { readAdaptiveQuality, readFrameRate, readQuality, readResolutionMode, settingKeys } from '../../shared/settings/settings';
import { adaptiveTick } from './adaptive';
import { RESCUE_AFTER_APPLY_MS, RESCUE_EVERY_MS, streamRecovery, streamSizing } from './presets';
import { StreamRecovery } from './recovery';
import { applyPathFloor, evenPx, normaliseResolutionMode, sizeForPreset } from './sizing';
import {
  initialTuneSessionState,
  logicalOrPhysical,
  physicalHost,
  sendTune,
  sessionReady,
  type StreamEnv,
  type StreamSettings,
  type TuneSessionState,
} from './streamEnv';
import { adaptiveOnTune, presetKbps, promoteTune, rescueTune, streamSettingsPayload } from './tuneMessages';

export function readStreamSettings(): StreamSettings {
  return {
    quality: readQuality(),
    frameRate: readFrameRate(),
    resolutionMode: normaliseResolutionMode(readResolutionMode()),
    adaptive: readAdaptiveQuality(),
  };
}

export interface StreamSnapshot extends StreamSettings {
  gaveUp: boolean;
}

export class StreamControl {
  readonly state: TuneSessionState = initialTuneSessionState();
  readonly recovery: StreamRecovery;
  private settings: StreamSettings;
  private snapshot: StreamSnapshot;
  private listeners = new Set<() => void>();
  private timers: ReturnType<typeof setInterval>[] = [];
  private promoteTimer: ReturnType<typeof setTimeout> | null = null;
  private unlisten: (() => void) | null = null;

  constructor(
    private env: StreamEnv,
    initial: StreamSettings = readStreamSettings(),
  ) {
    this.settings = { ...initial };
    this.snapshot = { ...this.settings, gaveUp: false };
    this.recovery = new StreamRecovery(env, this.state, () => this.settings.frameRate, () => this.emit());
  }

  // ---- subscription (for React) ----

  subscribe = (fn: () => void): (() => void) => {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  };

  getSnapshot = (): StreamSnapshot => this.snapshot;

  get current(): StreamSettings {
    return this.settings;
  }

  private emit(): void {
    this.snapshot = { ...this.settings, gaveUp: this.state.gaveUp };
    for (const fn of this.listeners) fn();
  }

  private setSetting<K extends keyof StreamSettings>(key: K, value: StreamSettings[K]): void {
    this.settings = { ...this.settings, [key]: value };
    const stored = {
      quality: [settingKeys.quality, String(value)],
      frameRate: [settingKeys.frameRate, String(value)],
      resolutionMode: [settingKeys.resolutionMode, String(value)],
      adaptive: [settingKeys.adaptiveQuality, value ? 'true' : 'false'],
    }[key];
    writeText(stored[0], stored[1]);
    this.emit();
  }

  private adaptiveOff(): void {
    if (this.settings.adaptive) this.setSetting('adaptive', false);
  }

  // ---- the user's choices ----

  /** The request for the user's choices; values not given are the settings in force. */
  applyStreamSettings(frameRate?: number | null, quality?: string | null, mode?: string | null, adaptiveAtStart = this.settings.adaptive): void {
    if (frameRate != null && frameRate > 0 && frameRate !== this.settings.frameRate) this.setSetting('frameRate', frameRate);
    if (quality != null && quality !== this.settings.quality) this.setSetting('quality', quality);
    if (mode != null && mode !== this.settings.resolutionMode) this.setSetting('resolutionMode', mode);
    const s = this.settings;
    const { payload, sendViewport } = streamSettingsPayload({
      frameRate: s.frameRate,
      quality: s.quality,
      resolutionMode: s.resolutionMode,
      adaptiveAtStart,
      frameRateOnly: frameRate != null && quality == null && mode == null,
      host: physicalHost(this.env.currentDisplay()),
      h264Allowed: this.env.h264Allowed(),
    });
    sendTune(this.env, payload);
    if (sendViewport) this.env.sendViewport();
  }

  onFrameRateChange = (fps: number): void => {
    if (!(fps > 0)) return;
    if (fps !== this.settings.frameRate) this.setSetting('frameRate', fps);
    this.applyStreamSettings(fps);
  };

  onQualityChange = (quality: string): void => {
    if (quality === 'auto') {
      if (!this.settings.adaptive) this.toggleAdaptive();
      return;
    }
    const wasAdaptive = this.settings.adaptive;
    this.adaptiveOff();
    // Stored even when it equals the quality in force: after "auto" that is "hd" while "auto" is stored.
    this.setSetting('quality', quality);
    this.applyStreamSettings(null, quality, null, wasAdaptive);
  };

  onResolutionModeChange = (mode: string): void => {
    const wasAdaptive = this.settings.adaptive;
    this.adaptiveOff();
    if (mode !== this.settings.resolutionMode) this.setSetting('resolutionMode', mode);
    this.applyStreamSettings(null, null, mode, wasAdaptive);
  };

  /** The stream part of a display mode change; the "display-set-mode" message follows. */
  onSetDisplayMode = (width: number, height: number): void => {
    const wasAdaptive = this.settings.adaptive;
    this.adaptiveOff();
    this.applyStreamSettings(null, null, `${width}x${height}`, wasAdaptive);
  };

  /** The agent applied a mode: it becomes the resolution mode, without a request. */
  onDisplayModeApplied = (width: number, height: number): void => {
    this.setSetting('resolutionMode', `${width}x${height}`);
    this.adaptiveOff();
  };

  toggleAdaptive = (): void => {
    const on = !this.settings.adaptive;
    this.setSetting('adaptive', on);
    if (!on) return;
    this.state.currentLong = 1920;
    this.settings = { ...this.settings, quality: 'hd' };
    writeText(settingKeys.quality, 'auto');
    this.emit();
    sendTune(this.env, adaptiveOnTune(this.settings.frameRate, this.env.jpegLock()));
  };

  // ---- loops ----

  /** Starts the loops and the network listeners; `stop` ends them. */
  start(): void {
    this.stop();
    this.timers.push(
      setInterval(() => this.adaptiveLoopTick(), 2_000),
      setInterval(() => this.rescueTick(), RESCUE_EVERY_MS),
      setInterval(() => this.recovery.poll(), streamRecovery.pollMs),
    );
    this.unlisten = listenNetworkChanges((cause) => this.recovery.onNetworkChange(cause));
  }

  stop(): void {
    for (const t of this.timers) clearInterval(t);
    this.timers = [];
    this.unlisten?.();
    this.unlisten = null;
    this.cancelPromotion();
    this.recovery.dispose();
  }

  adaptiveLoopTick(now = Date.now()): void {
    const env = this.env;
    if (!this.settings.adaptive || !sessionReady(env)) return;
    const pic = env.picture();
    const link = env.link();
    const last = env.lastVideoAt();
    const d = env.currentDisplay();
    const r = adaptiveTick(this.state, now, {
      rtt: link.rtt,
      fps: pic.fps,
      loss: link.packetsLost,
      frozenMs: last > 0 ? Math.max(0, now - last) : 0,
      jitter: link.jitter,
      score: link.score,
      quality: this.settings.quality,
      frameRate: this.settings.frameRate,
      host: logicalOrPhysical(d),
      h264Allowed: env.h264Allowed(),
      picture: { width: pic.srcWidth, height: pic.srcHeight },
    });
    if (!r.payload) return;
    writeText(settingKeys.quality, 'auto');
    writeText(settingKeys.adaptiveQuality, 'true');
    sendTune(env, r.payload);
    env.log('[auto-core]', r.decision.direction, r.decision.reason, r.decision.signature);
  }

  rescueTick(now = Date.now()): void {
    const env = this.env;
    if (!sessionReady(env)) return;
    const pic = env.picture();
    if (pic.srcWidth < 2 || pic.srcHeight < 2) return;
    if (Math.max(pic.srcWidth, pic.srcHeight) >= streamSizing.pathFloorLong) {
      this.state.rescued = false;
      return;
    }
    if (this.state.rescued || now - this.state.lastApplyAt < RESCUE_AFTER_APPLY_MS) return;
    const host = logicalOrPhysical(env.currentDisplay());
    const base = host && host.width >= 800 && host.height >= 600 ? host : { width: pic.srcWidth, height: pic.srcHeight };
    const long = Math.max(base.width, base.height);
    const target = streamSizing.rescueTargetLong;
    // scaled multiplied first, so 1952 × 1220 gives 1280 × 800 and not 1280 × 798
    const fit = (v: number) => evenPx(long > target ? (v * target) / long : v);
    const cap = applyPathFloor(fit(base.width), fit(base.height));
    const fps = this.settings.frameRate;
    sendTune(env, rescueTune(fps, cap, env.jpegLock()));
    this.state.rescued = true;
    this.state.lastApplyAt = now;
    this.state.lastSignature = `hd|${cap.width}x${cap.height}|${fps}`;
    this.state.currentLong = Math.max(cap.width, cap.height);
    env.log('[stream-rescue] path floor', cap);
  }

  private cancelPromotion(): void {
    if (this.promoteTimer) clearTimeout(this.promoteTimer);
    this.promoteTimer = null;
  }

  /** Re-evaluates the switch to H.264; call when the picture, readiness or "ctrl" changes. */
  updatePromotion(): void {
    this.cancelPromotion();
    const env = this.env;
    if (!env.hasVideo() || !sessionReady(env) || env.promoted() || env.jpegLock() || !env.h264Allowed()) return;
    this.promoteTimer = setTimeout(() => {
      this.promoteTimer = null;
      if (env.promoted() || env.jpegLock()) return;
      env.setPromoted(true);
      if (env.codecLabel() === 'H264') return;
      const q = this.settings.quality;
      const p = sizeForPreset(q, physicalHost(env.currentDisplay()));
      const size = applyPathFloor(p.width, p.height);
      sendTune(env, promoteTune(q, this.settings.frameRate, size, presetKbps(q)));
      env.log('[codec] promote H264 after stable');
    }, streamRecovery.h264PromoteAfterMs);
  }
}

interface NetworkInformationLike extends EventTarget {}

/** "online" and connection-information changes; answers the remover. */
export function listenNetworkChanges(fn: (cause: 'online' | 'connection') => void): () => void {
  if (typeof window === 'undefined') return () => undefined;
  const online = () => fn('online');
  window.addEventListener('online', online);
  const conn = (navigator as Navigator & { connection?: NetworkInformationLike }).connection;
  const change = () => fn('connection');
  conn?.addEventListener?.('change', change);
  return () => {
    window.removeEventListener('online', online);
    conn?.removeEventListener?.('change', change);
  };
}

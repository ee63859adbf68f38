// Display selection of one session screen: the agent's list and modes, the phone's choice,
// picture-in-picture and the display preference.
import { addLocalMessage } from '../../shared/messages/localMessages';
import { streamRecovery } from '../quality/presets';
import {
  parseDisplayList,
  parseDisplayModes,
  parseSetModeResult,
  readDisplayPref,
  writeDisplayPref,
  type DisplayMode,
  type DisplayPref,
  type RemoteDisplay,
} from './displayModel';

export interface DisplayEnv {
  hasSignal(): boolean;
  /** "ctrl" open and key exchange done. */
  isReady(): boolean;
  /** Sends one signalling message; may throw. */
  send(kind: string, payload: unknown): void;
  showToast(text: string): void;
  /** Pointer position and last move forgotten, local cursor hidden, pan (0, 0), zoom 1. */
  resetView(): void;
  showBuffering(reason: string, text: string, maxMs?: number): void;
  setHasPipVideo(on: boolean): void;
  /** The preference in force, for the receive path. */
  onPrefChange?(pref: DisplayPref): void;
  /** The agent applied a mode (stored as the resolution mode, adaptive off). */
  onModeApplied(width: number, height: number): void;
  /** The stream request that goes with a display mode change. */
  onSetDisplayMode(width: number, height: number): void;
  log(...args: unknown[]): void;
  addMessage?(kind: string, title: string, body: string): void;
}

export interface DisplaySnapshot {
  displays: RemoteDisplay[];
  currentId: number | null;
  pipActive: boolean;
  pipDisplayId: number | null;
  modes: DisplayMode[];
  pref: DisplayPref;
}

export interface SetModeRequest {
  width: number;
  height: number;
  preferOs: boolean;
  displayId?: number | null;
}

export const PREF_LABELS: Readonly<Record<DisplayPref, string>> = Object.freeze({ both: '双屏', secondary: '副屏', primary: '主屏' });

export class DisplayControl {
  private snap: DisplaySnapshot;
  private listeners = new Set<() => void>();

  constructor(
    private env: DisplayEnv,
    pref: DisplayPref = readDisplayPref(),
  ) {
    this.snap = { displays: [], currentId: null, pipActive: false, pipDisplayId: null, modes: [], pref };
  }

  subscribe = (fn: () => void): (() => void) => {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  };

  getSnapshot = (): DisplaySnapshot => this.snap;

  private update(change: Partial<DisplaySnapshot>): void {
    this.snap = { ...this.snap, ...change };
    for (const fn of this.listeners) fn();
  }

  private send(kind: string, payload: unknown): void {
    try {
      this.env.send(kind, payload);
    } catch {
      // the signalling client queues or drops; nothing to do here
    }
  }

  /** The current display, else the first: the host that stream requests size for. */
  hostDisplay(): RemoteDisplay | null {
    const { displays, currentId } = this.snap;
    return displays.find((d) => d.id === currentId) ?? displays[0] ?? null;
  }

  // ---- from the agent ----

  onDisplayList = (payload: unknown): void => {
    const info = parseDisplayList(payload);
    const pipChanged = info.pipActive !== this.snap.pipActive;
    this.update(info);
    if (!info.pipActive) this.env.setHasPipVideo(false);
    if (pipChanged && this.env.isReady()) this.enforcePrimary();
  };

  onDisplayModes = (payload: unknown): void => {
    const { modes, error } = parseDisplayModes(payload);
    if (error) this.env.log('[display-modes]', error);
    this.update({ modes });
  };

  onDisplaySetModeResult = (payload: unknown): void => {
    const r = parseSetModeResult(payload);
    if (!r.ok) {
      if (r.message) this.env.log('[display-mode]', r.message);
      return;
    }
    if (r.width > 0 && r.height > 0) this.env.onModeApplied(r.width, r.height);
  };

  /** Whenever the session becomes ready (and when the agent's picture-in-picture changes then). */
  onReady = (): void => this.enforcePrimary();

  private enforcePrimary(): void {
    if (this.snap.pipActive) this.stopRemotePip();
    if (this.snap.pref !== 'primary') this.keepPref('primary');
  }

  private keepPref(pref: DisplayPref): void {
    writeDisplayPref(pref);
    this.update({ pref });
    this.env.onPrefChange?.(pref);
  }

  // ---- the phone's choices ----

  selectRemoteDisplay = (id: number, name: string): void => {
    const env = this.env;
    if (!env.hasSignal() || !env.isReady()) {
      env.showToast('信令未就绪，稍后再试');
      return;
    }
    if (typeof id !== 'number' || !Number.isFinite(id)) {
      env.showToast('无效显示器');
      return;
    }
    env.resetView();
    this.send('display-select', { id, displayId: id, display_id: id, name });
    this.update({ currentId: id });
    env.showBuffering('display', `正在切换到${name || '屏幕'}…`, streamRecovery.displayBufferMaxMs);
    (env.addMessage ?? addLocalMessage)('info', '远端切屏', `已请求切换到: ${name} (#${id})`);
  };

  stopRemotePip = (): void => {
    if (!this.env.hasSignal() || !this.env.isReady()) return;
    this.send('pip-stop', {});
    this.update({ pipActive: false, pipDisplayId: null });
    this.env.setHasPipVideo(false);
  };

  setDisplayPreference = (pref: DisplayPref): void => {
    this.keepPref(pref);
    const { displays, currentId, pipDisplayId } = this.snap;
    let target: RemoteDisplay | undefined;
    if (pref === 'secondary') {
      target = (pipDisplayId != null ? displays.find((d) => d.id === pipDisplayId) : undefined) ?? displays.find((d) => d.id !== currentId);
    } else if (pref === 'primary') {
      target = displays.find((d) => d.primary) ?? displays[0];
    }
    if (target && target.id !== currentId) this.selectRemoteDisplay(target.id, target.name);
    (this.env.addMessage ?? addLocalMessage)('info', '显示模式切换', `已切换为: ${PREF_LABELS[pref]}`);
  };

  requestDisplayModes = (displayId?: number | null): void => {
    const id = displayId ?? this.snap.currentId ?? 0;
    this.send('request-display-modes', { displayId: id, id });
  };

  setDisplayMode = (req: SetModeRequest): void => {
    this.env.onSetDisplayMode(req.width, req.height);
    const id = req.displayId ?? this.snap.currentId ?? 0;
    this.send('display-set-mode', { displayId: id, id, width: req.width, height: req.height, preferOs: req.preferOs, prefer_os: req.preferOs });
  };
}

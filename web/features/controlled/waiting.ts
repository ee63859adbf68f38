// The waiting mode of the controlled page: poll this phone's active sessions until a computer
// of the same account starts one, then hand its room over (the page restarts in room mode).
import { api } from '../../shared/api/client';
import { getDeviceInfo, listDevices, loadSelfDeviceId, registerDevice } from '../../shared/device/identity';
import { readText } from '../../shared/lib/storage';
import { errorText } from '../../shared/lib/errorText';
import { bridgeFlag, hasControlledBridge, readBridgeStatus, type BridgeStatus } from './nativeBridge';
import { loadControlledStatus, setControlledEnabled, type ControlledStatus } from './status';
import { ViewStore } from './viewStore';

export const waitingTiming = Object.freeze({
  pollGapMs: 1_500,
  /** Sessions that started up to this long before the page opened still count. */
  startSlackMs: 3_000,
  errorChars: 40,
});

export const WAITING_START_TEXT = '等待电脑发起连接…';

export interface WaitingView {
  waitingText: string;
  nativeStatus: ControlledStatus | null;
  bridgeStatus: BridgeStatus | null;
  log: string[];
}

export interface ActiveSession {
  roomId?: unknown;
  startedAt?: unknown;
}

export interface WaitingDeps {
  /** This phone's device id on the service, or null. */
  selfDeviceId(): Promise<string | null>;
  activeSessions(deviceId: string): Promise<ActiveSession[]>;
  now(): number;
}

/** The stored id, else a fresh registration, else this phone found in the list by fingerprint. */
export async function findSelfDeviceId(): Promise<string | null> {
  const stored = loadSelfDeviceId();
  if (stored) return stored;
  try {
    const rec = await registerDevice(await getDeviceInfo());
    if (rec && typeof rec.id === 'string' && rec.id) return rec.id;
  } catch {
    // try the list instead
  }
  const fp = readText('local:hwFingerprint');
  if (!fp) return null;
  const { items } = await listDevices(1, 20);
  const self = items.find((d) => d.hwFingerprint === fp);
  return self && typeof self.id === 'string' && self.id ? self.id : null;
}

const defaultDeps: WaitingDeps = {
  selfDeviceId: findSelfDeviceId,
  activeSessions: async (id) => {
    const answer = await api.get<{ items?: unknown } | null>(`/api/devices/${encodeURIComponent(id)}/active-sessions`);
    return Array.isArray(answer?.items) ? (answer.items as ActiveSession[]) : [];
  },
  now: () => Date.now(),
};

/** The first session with a room that did not start before the window. */
export function pickInvitation(items: ActiveSession[], windowStart: number): string | null {
  for (const s of items) {
    if (!s || typeof s.roomId !== 'string' || !s.roomId) continue;
    if (s.startedAt == null || s.startedAt === '') return s.roomId;
    const at = Date.parse(String(s.startedAt));
    if (Number.isNaN(at) || at >= windowStart) return s.roomId;
  }
  return null;
}

export class ControlledWaiting {
  readonly view = new ViewStore<WaitingView>({
    waitingText: WAITING_START_TEXT,
    nativeStatus: null,
    bridgeStatus: null,
    log: [],
  });
  private readonly deps: WaitingDeps;
  private left = false;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private windowStart = 0;
  /** Screen recording is asked for once per waiting period: a refusal is not asked again each poll. */
  private captureAsked = false;

  constructor(
    private readonly onRoom: (roomId: string) => void,
    deps: Partial<WaitingDeps> = {},
  ) {
    this.deps = { ...defaultDeps, ...deps };
  }

  log(message: string): void {
    if (!this.left) this.view.log(message);
  }

  start(): void {
    this.windowStart = this.deps.now() - waitingTiming.startSlackMs;
    this.captureAsked = false;
    this.log('被控等待：轮询电脑邀请（active-sessions）');
    void this.poll();
  }

  stop(): void {
    this.left = true;
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
  }

  private async poll(): Promise<void> {
    this.timer = null;
    try {
      await setControlledEnabled(true);
      const native = await loadControlledStatus();
      if (this.left) return;
      this.view.set({ nativeStatus: native });
      if (hasControlledBridge()) {
        bridgeFlag('setSessionActive', true, true);
        if (!this.captureAsked && !readBridgeStatus()?.captureRunning) {
          this.captureAsked = true;
          bridgeFlag('requestCapture');
        }
        this.view.set({ bridgeStatus: readBridgeStatus() });
      }
      const id = await this.deps.selfDeviceId();
      if (this.left) return;
      if (!id) {
        this.view.set({ waitingText: '正在注册本机设备…' });
      } else {
        const room = pickInvitation(await this.deps.activeSessions(id), this.windowStart);
        if (this.left) return;
        if (room) {
          this.log(`收到电脑邀请 room=${room}`);
          this.left = true;
          this.onRoom(room);
          return;
        }
        this.view.set({ waitingText: '权限准备中 · 等待电脑在「我的设备」点连接…' });
      }
    } catch (e) {
      if (this.left) return;
      this.view.set({ waitingText: `等待中（${errorText(e).slice(0, waitingTiming.errorChars)}）` });
    }
    if (!this.left) this.timer = setTimeout(() => void this.poll(), waitingTiming.pollGapMs);
  }
}

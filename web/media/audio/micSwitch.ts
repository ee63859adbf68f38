// The session's microphone switch: one MicUplink per switch-on.
import { MicUplink, type MicUplinkDeps } from './micUplink';

export interface MicSwitchEnv {
  ctrlOpen(): boolean;
  kexDone(): boolean;
  sessionId(): string | null | undefined;
  /** Sends on "media"; false when refused. */
  sendMedia(frame: Uint8Array): boolean;
  send(frame: Uint8Array): unknown;
  showToast(text: string): void;
  /** The switch's state for the screen. */
  onChange?(on: boolean): void;
  deps?: MicUplinkDeps;
}

export class MicSwitch {
  uplink: MicUplink | null = null;
  /** The uplink whose capture is being asked for. */
  private starting: MicUplink | null = null;

  constructor(private env: MicSwitchEnv) {}

  get on(): boolean {
    return this.uplink !== null;
  }

  async toggle(): Promise<void> {
    const env = this.env;
    if (this.starting) return;
    if (this.uplink) {
      this.stop();
      env.showToast('麦克风已关闭');
      return;
    }
    if (!env.ctrlOpen() || !env.kexDone()) {
      env.showToast('连接未就绪，无法开启语音');
      return;
    }
    const uplink = new MicUplink(
      () => env.sessionId(),
      (frame) => {
        if (!env.sendMedia(frame)) env.send(frame);
      },
      env.deps,
    );
    this.starting = uplink;
    try {
      await uplink.start();
    } catch (e) {
      env.showToast('无法打开麦克风: ' + errorMessage(e));
      return;
    } finally {
      this.starting = null;
    }
    // stopped (the session was left) while capture was asked for
    if (!uplink.active) return;
    this.uplink = uplink;
    env.onChange?.(true);
    env.showToast('麦克风已开启 · 对方可听到你说话');
  }

  /** Leaving the session (or switching off). */
  stop(): void {
    this.starting?.stop();
    if (!this.uplink) return;
    this.uplink.stop();
    this.uplink = null;
    this.env.onChange?.(false);
  }
}

function errorMessage(e: unknown): string {
  const m = (e as { message?: unknown } | null)?.message;
  return typeof m === 'string' ? m : String(e);
}

// The terminal of one session screen: connect settings, command lines and the end of the SSH
// session go to the agent as sealed frames; the agent's text comes back through appendOutput.
import { sshCommand, sshConnect, sshDisconnect, type SshConnectArgs } from '../../shared/platform/commands';
import { errorText } from '../../shared/lib/errorText';
import { base64ToBytes } from '../../shared/base64';
import { knownHostKey, lookupKnownHost, MAX_KNOWN_HOSTS, parseHostFingerprint, rememberKnownHost } from './knownHosts';
import type { SshHostConfig } from './sshHosts';

/** Characters the output buffer keeps; older text is dropped first. */
export const TERMINAL_BUFFER_LIMIT = 200_000;
export const CHANNEL_CLOSED = '远程通道未连接';
export const KNOWN_HOSTS_FULL = `主机指纹记录已满（${MAX_KNOWN_HOSTS} 台），未记录本主机指纹`;
export const LINK_STARTED_OVER = 'SSH 会话已结束（远程连接已重新建立），请重新连接';
export const FINGERPRINT_IN_DOUBT = '[本地] 先前连接另一主机的指纹可能仍会到达，本次不自动记录主机指纹';

/** The part of the session's peer link the terminal uses: false when "ctrl" is not open. */
export interface FrameSender {
  send(data: Uint8Array): boolean;
}

export interface TerminalDeps {
  getPeer(): FrameSender | null | undefined;
  getSessionId(): string | null | undefined;
  showToast(text: string): void;
}

export interface TerminalState {
  connected: boolean;
  busy: boolean;
  output: string;
}

/** What the terminal panel binds to: the state and the actions. */
export interface Terminal extends TerminalState {
  /** The terminal area is shown. */
  open: boolean;
  setOpen(open: boolean): void;
  connect(host: SshHostConfig): Promise<void>;
  sendCommand(line: string): Promise<void>;
  disconnect(): Promise<void>;
  clear(): void;
  appendOutput(text: string): void;
}

export function appendBounded(buffer: string, text: string, limit = TERMINAL_BUFFER_LIMIT): string {
  const next = buffer + text;
  return next.length > limit ? next.slice(next.length - limit) : next;
}

export class TerminalController {
  private state: TerminalState = { connected: false, busy: false, output: '' };
  /**
   * The target of a connect sent without a fingerprint, until the agent's first announcement of
   * a fingerprint after it (or the next connect or disconnect): only that announcement may teach
   * the target's fingerprint, never later output of the session.
   */
  private learning: { host: string; port: number } | null = null;
  /**
   * The hosts (`knownHostKey`) of this session's connects whose announcement has not come yet,
   * oldest first. The agent's output names no connect: while one to another host may still
   * announce, an announcement cannot be told apart, and a connect learns nothing.
   */
  private owed: string[] = [];
  /** The end-to-end session `owed` belongs to: another one's agent owes nothing. */
  private owedIn: string | null = null;
  /** The end-to-end session the connect frame was sealed for; the agent's SSH session belongs to it. */
  private connectedIn: string | null = null;
  private listeners = new Set<() => void>();

  constructor(private deps: TerminalDeps) {}

  readonly getState = (): TerminalState => this.state;

  readonly subscribe = (fn: () => void): (() => void) => {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  };

  private set(patch: Partial<TerminalState>): void {
    this.state = { ...this.state, ...patch };
    for (const fn of this.listeners) fn();
  }

  private sendFrame(b64: unknown): void {
    if (typeof b64 !== 'string') throw new Error('invalid frame');
    const peer = this.deps.getPeer();
    if (!peer || !peer.send(base64ToBytes(b64))) throw new Error(CHANNEL_CLOSED);
  }

  readonly connect = async (h: SshHostConfig): Promise<void> => {
    const sessionId = this.deps.getSessionId();
    if (!sessionId) {
      this.deps.showToast('会话未就绪，无法连接 SSH');
      return;
    }
    // One connect at a time: a second tap would send the agent a second connect frame.
    if (this.state.busy) return;
    this.set({ busy: true });
    try {
      const fingerprint = h.hostFingerprint?.trim() || lookupKnownHost(h.host, h.port) || undefined;
      this.learning = null;
      const args: SshConnectArgs = {
        sessionId,
        host: h.host,
        port: h.port,
        username: h.username,
        authType: h.authType,
      };
      if (h.authType === 'password' && h.password !== undefined) args.password = h.password;
      if (h.authType === 'key' && h.privateKey !== undefined) args.privateKey = h.privateKey;
      if (fingerprint) args.hostFingerprint = fingerprint;
      const res = await sshConnect(args);
      this.sendFrame(res?.connectWireB64);
      const target = knownHostKey(h.host, h.port);
      if (this.owedIn !== sessionId) this.owed = [];
      this.owedIn = sessionId;
      const inDoubt = this.owed.some((k) => k !== target);
      this.owed.push(target);
      if (!fingerprint && !inDoubt) this.learning = { host: h.host, port: h.port };
      this.connectedIn = sessionId;
      this.set({ connected: true });
      this.appendLocal(`[本地] 正在连接 ${h.username}@${h.host}:${h.port} …\n`);
      if (fingerprint) this.appendLocal(`[本地] 校验主机指纹 ${fingerprint}\n`);
      else this.appendLocal(inDoubt ? `${FINGERPRINT_IN_DOUBT}\n` : '[本地] 首次连接将记录主机指纹（TOFU）\n');
    } catch (e) {
      this.deps.showToast('SSH 连接失败: ' + errorText(e));
    } finally {
      this.set({ busy: false });
    }
  };

  readonly sendCommand = async (line: string): Promise<void> => {
    const sessionId = this.deps.getSessionId();
    if (!sessionId) return;
    try {
      const frame = await sshCommand(sessionId, line);
      this.sendFrame(frame);
      this.appendLocal(`$ ${line}\n`);
    } catch (e) {
      this.deps.showToast('命令发送失败: ' + errorText(e));
    }
  };

  readonly disconnect = async (): Promise<void> => {
    this.learning = null;
    const sessionId = this.deps.getSessionId();
    if (sessionId) {
      try {
        this.sendFrame(await sshDisconnect(sessionId));
      } catch {
        // the page shows the session as ended all the same
      }
    }
    this.connectedIn = null;
    this.set({ connected: false });
    this.appendLocal('\n[本地] 已断开 SSH 会话\n');
  };

  /**
   * The link was set up again (a new end-to-end session): the SSH session of the old one is gone
   * with it, so the terminal shows it ended and offers the connect form again.
   */
  readonly followLink = (): void => {
    if (!this.state.connected || this.connectedIn === null) return;
    if (this.deps.getSessionId() === this.connectedIn) return;
    this.connectedIn = null;
    this.learning = null;
    this.set({ connected: false });
    this.appendLocal(`\n[本地] ${LINK_STARTED_OVER}\n`);
    this.deps.showToast(LINK_STARTED_OVER);
  };

  readonly clear = (): void => this.set({ output: '' });

  /** The agent's output: its first announcement after a connect may teach the target's fingerprint; then appended. */
  readonly appendOutput = (text: string): void => {
    if (typeof text !== 'string' || text === '') return;
    const announced = parseHostFingerprint(text);
    // one connect's announcement came (which one, the output does not say)
    if (announced) this.owed.shift();
    const t = this.learning;
    const fp = t ? announced : undefined;
    if (fp) this.learning = null;
    const refused = !!(t && fp && !lookupKnownHost(t.host, t.port) && !rememberKnownHost(t.host, t.port, fp));
    this.appendLocal(text);
    if (refused) {
      this.appendLocal(`[本地] ${KNOWN_HOSTS_FULL}；下次连接仍按首次连接处理，可在连接设置中填写主机指纹\n`);
      this.deps.showToast(KNOWN_HOSTS_FULL);
    }
  };

  // The page's own lines teach no fingerprint: echoing a pin the user typed is no measurement,
  // and a mistyped one would otherwise be kept for the host for good.
  private appendLocal(text: string): void {
    this.set({ output: appendBounded(this.state.output, text) });
  }
}

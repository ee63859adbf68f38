// An SSH stand-in: no real SSH. It answers the connect settings, each command line and the end
// of the session with `SSHD` output frames, as the agent's terminal would.
import type { Agent } from '../agent.ts';
import { BoundedLog } from '../recorder.ts';

/** The fingerprint the stand-in announces for every host. */
export const STAND_IN_HOST_FINGERPRINT = 'SHA256:c3RhbmQtaW4taG9zdC1rZXktZm9yLXRlc3Rz';

export interface SshEvent {
  what: 'connect' | 'refused' | 'command' | 'end';
  host?: string;
  port?: number;
  username?: string;
  authType?: string;
  /** Lengths only: the credentials themselves are never recorded. */
  passwordLength?: number;
  privateKeyLength?: number;
  hostFingerprint?: string;
  cmd?: string;
}

interface ConnectConfig {
  host?: unknown;
  port?: unknown;
  username?: unknown;
  auth_type?: unknown;
  password?: unknown;
  private_key?: unknown;
  host_fingerprint?: unknown;
}

/** Lines `seq` writes at most. */
const MAX_SEQ_LINES = 100_000;

const str = (v: unknown): string | undefined => (typeof v === 'string' ? v : undefined);

export class SshStandIn {
  readonly log = new BoundedLog<SshEvent>(5_000);
  private session: { username: string; host: string; cwd: string } | null = null;

  /**
   * `progressFirst`: a connect is answered with a progress line in an output frame of its own, and
   * the greeting that announces the fingerprint comes in the next one.
   */
  constructor(
    private agent: Agent,
    public progressFirst = false,
  ) {
    agent.onFrameTag('SSHC', (p) => this.onConnect(p));
    agent.onFrameTag('SSHD', (p) => this.onCommand(p));
    agent.onFrameTag('SSHE', () => this.onEnd());
  }

  private output(data: string): void {
    this.agent.sendFrame('SSHD', Buffer.from(JSON.stringify({ data }), 'utf8'));
  }

  private onConnect(plaintext: Buffer): void {
    let c: ConnectConfig;
    try {
      c = JSON.parse(plaintext.toString('utf8')) as ConnectConfig;
    } catch {
      this.output('[ssh] 连接参数无法解析\r\n');
      return;
    }
    const ev: SshEvent = {
      what: 'connect',
      host: str(c.host),
      port: typeof c.port === 'number' ? c.port : undefined,
      username: str(c.username),
      authType: str(c.auth_type),
      passwordLength: str(c.password)?.length,
      privateKeyLength: str(c.private_key)?.length,
      hostFingerprint: str(c.host_fingerprint),
    };
    const pinned = ev.hostFingerprint;
    if (pinned && pinned !== STAND_IN_HOST_FINGERPRINT) {
      this.log.push({ ...ev, what: 'refused' });
      this.session = null;
      this.output(`[ssh] 主机指纹不匹配：期望 ${pinned}，实际 ${STAND_IN_HOST_FINGERPRINT}，已断开\r\n`);
      return;
    }
    this.log.push(ev);
    this.session = { username: ev.username ?? 'user', host: ev.host ?? 'host', cwd: `/home/${ev.username ?? 'user'}` };
    if (this.progressFirst) this.output(`[ssh] 正在握手 ${ev.host}:${ev.port} …\r\n`);
    this.output(`[ssh] 已连接 ${ev.username}@${ev.host}:${ev.port}\r\n主机指纹  ${STAND_IN_HOST_FINGERPRINT}\r\n`);
  }

  private onCommand(plaintext: Buffer): void {
    let cmd: string;
    try {
      const v = JSON.parse(plaintext.toString('utf8')) as { cmd?: unknown };
      if (typeof v.cmd !== 'string') throw new Error('no cmd');
      cmd = v.cmd;
    } catch {
      this.output('[ssh] 命令无法解析\r\n');
      return;
    }
    this.log.push({ what: 'command', cmd });
    if (!this.session) {
      this.output('[ssh] 未连接\r\n');
      return;
    }
    const seq = /^seq (\d+)$/.exec(cmd.trim());
    if (seq) return this.lines(Math.min(Number(seq[1]), MAX_SEQ_LINES));
    this.output(this.run(cmd));
  }

  /**
   * `seq N`: lines "line 1" … "line N", in frames of 1,500 lines (above 16 KiB) and of one or three
   * lines in turn, so that large and small output frames follow each other.
   */
  private lines(n: number): void {
    const sizes = [1_500, 1, 3];
    for (let at = 1, i = 0; at <= n; i++) {
      const end = Math.min(n, at + sizes[i % sizes.length] - 1);
      let text = '';
      for (let k = at; k <= end; k++) text += `line ${k}\r\n`;
      this.output(text);
      at = end + 1;
    }
  }

  private run(cmd: string): string {
    const s = this.session!;
    const [name, ...rest] = cmd.trim().split(/\s+/);
    switch (name) {
      case 'echo':
        return rest.join(' ') + '\r\n';
      case 'pwd':
        return s.cwd + '\r\n';
      case 'whoami':
        return s.username + '\r\n';
      case 'hostname':
        return s.host + '\r\n';
      case '':
        return '';
      default:
        return `stand-in: ${name}: ran (${cmd.length} chars)\r\n`;
    }
  }

  private onEnd(): void {
    this.log.push({ what: 'end' });
    if (this.session) this.output('[ssh] 会话已结束\r\n');
    this.session = null;
  }
}

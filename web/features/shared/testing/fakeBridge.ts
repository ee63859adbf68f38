// A stand-in for the injected invoke bridge: handlers per command, every call recorded.

export type Handler = (payload: Record<string, unknown>) => unknown;

export interface FakeBridge {
  calls: Array<{ cmd: string; payload: Record<string, unknown> }>;
  handlers: Record<string, Handler>;
  /** Payloads of the calls of one command. */
  argsOf(cmd: string): Array<Record<string, unknown>>;
  remove(): void;
}

export function installFakeBridge(handlers: Record<string, Handler> = {}): FakeBridge {
  const fake: FakeBridge = {
    calls: [],
    handlers,
    argsOf: (cmd) =>
      fake.calls.filter((c) => c.cmd === cmd).map((c) => (c.payload.args ?? c.payload) as Record<string, unknown>),
    remove: () => {
      delete window.__TELVANE_IPC__;
    },
  };
  window.__TELVANE_IPC__ = {
    async invoke(cmd: string, payload?: unknown) {
      const p = (payload ?? {}) as Record<string, unknown>;
      fake.calls.push({ cmd, payload: p });
      const h = fake.handlers[cmd];
      // Native commands reject with a plain string, as the real bridge does.
      if (!h) throw `Command ${cmd} not found`;
      return h(p);
    },
  };
  return fake;
}

/** A "ctrl" link that records what was sent. */
export class FakeLink {
  sent: Uint8Array[] = [];
  bufferedAmount = 0;
  isOpen = true;
  send(bytes: Uint8Array): boolean {
    if (!this.isOpen) return false;
    this.sent.push(bytes);
    return true;
  }
}

export const b64 = (bytes: ArrayLike<number>): string => btoa(String.fromCharCode(...Array.from(bytes)));
export const unb64 = (text: string): Uint8Array => Uint8Array.from(atob(text), (c) => c.charCodeAt(0));
export const flush = () => new Promise<void>((r) => setTimeout(r, 0));

// A stand-in for the injected invoke bridge: handlers per command, every call recorded, and an
// in-memory secure store for the secure_store_* commands no handler takes.
import { base64ToBytes, bytesToBase64 } from '../base64';
import type { InvokeOptions } from '../platform/bridge';

export type Handler = (payload: Record<string, unknown>) => unknown;

export interface FakeBridge {
  calls: Array<{ cmd: string; payload: Record<string, unknown>; options?: InvokeOptions }>;
  handlers: Record<string, Handler>;
  store: Map<string, string>;
  failGet: boolean;
  failSet: boolean;
  /** Payloads of the calls of one command. */
  argsOf(cmd: string): Array<Record<string, unknown>>;
  remove(): void;
}

function secureStore(fake: FakeBridge, cmd: string, payload: Record<string, unknown>): { answer: unknown } | null {
  const key = payload.key as string;
  switch (cmd) {
    case 'secure_store_get':
      if (fake.failGet) throw 'secure store read failed: status 1';
      return { answer: fake.store.get(key) ?? null };
    case 'secure_store_set':
      if (fake.failSet) throw 'secure store write failed: status 1';
      fake.store.set(key, payload.value as string);
      return { answer: null };
    case 'secure_store_delete':
      fake.store.delete(key);
      return { answer: null };
  }
  return null;
}

export function installFakeBridge(handlers: Record<string, Handler> = {}): FakeBridge {
  const fake: FakeBridge = {
    calls: [],
    handlers,
    store: new Map(),
    failGet: false,
    failSet: false,
    argsOf: (cmd) =>
      fake.calls.filter((c) => c.cmd === cmd).map((c) => (c.payload.args ?? c.payload) as Record<string, unknown>),
    remove: removeFakeBridge,
  };
  window.__TELVANE_IPC__ = {
    async invoke(cmd: string, payload?: unknown, options?: InvokeOptions) {
      const p = (payload ?? {}) as Record<string, unknown>;
      fake.calls.push(options ? { cmd, payload: p, options } : { cmd, payload: p });
      const h = fake.handlers[cmd];
      if (h) return h(p);
      const stored = secureStore(fake, cmd, p);
      if (stored) return stored.answer;
      // Native commands reject with a plain string, as the real bridge does.
      throw `Command ${cmd} not found`;
    },
  };
  return fake;
}

export function removeFakeBridge(): void {
  delete window.__TELVANE_IPC__;
}

/** Whether every call of `cmd` asked for byte results as bytes. */
export const allBinary = (fake: FakeBridge, cmd: string): boolean => {
  const calls = fake.calls.filter((c) => c.cmd === cmd);
  return calls.length > 0 && calls.every((c) => c.options?.binary === true);
};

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

export const b64 = (bytes: ArrayLike<number>): string => bytesToBase64(Uint8Array.from(bytes));
export const unb64 = (text: string): Uint8Array => base64ToBytes(text);
export const flush = () => new Promise<void>((r) => setTimeout(r, 0));

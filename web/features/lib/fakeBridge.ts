// Test double of the invoke bridge: an in-memory credential store plus scripted commands.

export type Handler = (payload: Record<string, unknown>) => unknown;

export interface FakeBridge {
  store: Map<string, string>;
  calls: Array<{ cmd: string; payload: Record<string, unknown> }>;
  handlers: Map<string, Handler>;
  failGet: boolean;
  failSet: boolean;
}

export function installFakeBridge(): FakeBridge {
  const fake: FakeBridge = { store: new Map(), calls: [], handlers: new Map(), failGet: false, failSet: false };
  window.__TELVANE_IPC__ = {
    invoke: async (cmd, raw) => {
      const payload = (raw ?? {}) as Record<string, unknown>;
      fake.calls.push({ cmd, payload });
      const key = payload.key as string;
      switch (cmd) {
        case 'secure_store_get':
          if (fake.failGet) throw 'secure store read failed: status 1';
          return fake.store.get(key) ?? null;
        case 'secure_store_set':
          if (fake.failSet) throw 'secure store write failed: status 1';
          fake.store.set(key, payload.value as string);
          return null;
        case 'secure_store_delete':
          fake.store.delete(key);
          return null;
      }
      const h = fake.handlers.get(cmd);
      if (!h) throw `Command ${cmd} not found`;
      return h(payload);
    },
  };
  return fake;
}

export function removeFakeBridge(): void {
  delete window.__TELVANE_IPC__;
}

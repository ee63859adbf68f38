// A plain WebSocket echo for the page, the floor of a bridge call: binary messages come back as
// they are. It listens on 127.0.0.1:80, which the page reaches as ws://telvane.localhost/ under
// its own origin's policy ('self'); only inside the benchmark's loopback-only namespace.
import { createRequire } from 'node:module';

// The browser tests' packages (tests/e2e/package.json).
const { WebSocketServer } = createRequire(new URL('../../tests/e2e/package.json', import.meta.url))('ws');

export const ECHO_URL = 'ws://telvane.localhost/echo';

export function startEcho() {
  const wss = new WebSocketServer({ host: '127.0.0.1', port: 80, perMessageDeflate: false, maxPayload: 64 << 20 });
  wss.on('connection', (ws) => ws.on('message', (data, isBinary) => ws.send(data, { binary: isBinary })));
  return new Promise((resolve, reject) => {
    wss.once('listening', () => resolve({ close: () => new Promise((r) => wss.close(() => r())) }));
    wss.once('error', reject);
  });
}

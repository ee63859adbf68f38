// A relay on loopback between playwright-core and the app's browser (its DevTools WebSocket) that
// keeps the large frames of the page's own WebSockets from Playwright. Playwright has the network
// events of every page it attaches to, and a frame event carries the whole frame: the bridge socket
// carries every picture, so a streaming session sent megabytes a second of them through the browser
// and this process, and on two busy processors every DevTools call waited seconds behind them. A frame
// event over 64 KiB is dropped (page.on('websocket') still sees every smaller frame, every call of
// the bridge but bytes); everything else passes as it is, both ways.
import { once } from 'node:events';
import WebSocket, { WebSocketServer } from 'ws';

const FRAME_EVENT = Buffer.from('{"method":"Network.webSocketFrame');
const LARGE = 64 * 1024;
const isLargeFrameEvent = (data) => data.length > LARGE && data.subarray(0, FRAME_EVENT.length).equals(FRAME_EVENT);

/** Starts a relay to `browserUrl` (the browser's ws:// DevTools address); answers { url, close() }. */
export async function startCdpRelay(browserUrl) {
  const server = new WebSocketServer({ host: '127.0.0.1', port: 0, perMessageDeflate: false, maxPayload: 1 << 30 });
  await once(server, 'listening');
  const links = new Set();
  server.on('connection', (client) => {
    const upstream = new WebSocket(browserUrl, { perMessageDeflate: false, maxPayload: 1 << 30 });
    links.add(upstream);
    const early = [];
    upstream.on('open', () => {
      for (const m of early.splice(0)) upstream.send(m, { binary: false });
    });
    client.on('message', (data, binary) => {
      if (upstream.readyState === WebSocket.OPEN) upstream.send(data, { binary });
      else early.push(data);
    });
    upstream.on('message', (data, binary) => {
      if (!isLargeFrameEvent(data)) client.send(data, { binary });
    });
    const end = () => {
      client.close();
      upstream.close();
      links.delete(upstream);
    };
    client.on('close', end);
    client.on('error', end);
    upstream.on('close', end);
    upstream.on('error', end);
  });
  return {
    url: `ws://127.0.0.1:${server.address().port}/devtools/browser`,
    close() {
      for (const l of links) l.terminate();
      server.close();
    },
  };
}

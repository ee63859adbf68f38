// The sending end of the bare page (page.html): the stand-in agent's peer connection, pieces,
// pacing and pictures, without the sealing. Each picture goes as a frame of the sealed frame's
// size (the 24-byte head with tag, sequence value and send stamp, the plaintext, 16 bytes where
// the seal's tag would be) on "media", like the agent's. Loopback only; run with the agent's tsx.
//   GET  /page.html, /worker.js     the bare page
//   WS   /signal                    the page's offer and candidates, the answer and ours
//   POST /stream {codec, width, height, fps, jpegQuality, kbps, scene}   what to stream
//   GET  /state                     channels and the stream in force
//   GET  /sends?since=N             one entry per picture: headerMs, index, key, codec, size, bytes, ok
//   GET  /taps?since=N              each message that arrived on "ctrl", with its arrival time
import { readFileSync } from 'node:fs';
import http from 'node:http';
import type { AddressInfo } from 'node:net';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { WebSocketServer, type WebSocket } from 'ws';
import { AgentPeer } from '../../../devkit/agent/src/peer.ts';
import { videoPlaintext } from '../../../devkit/agent/src/records.ts';
import { BoundedLog, nowMs } from '../../../devkit/agent/src/recorder.ts';
import { LoopCache, type StreamConfig } from '../../../devkit/agent/src/video/encode.ts';
import { VideoStreamer } from '../../../devkit/agent/src/video/streamer.ts';

const here = dirname(fileURLToPath(import.meta.url));
const FILES: Record<string, string> = { '/page.html': 'text/html', '/worker.js': 'text/javascript' };
const HEAD = 24;
const MAC = 16;

const sends = new BoundedLog<{ headerMs: number; index: number; key: boolean; codec: string; width: number; height: number; bytes: number; ok: boolean }>(20_000);
const taps = new BoundedLog<{ bytes: number }>(5_000);
let page: WebSocket | null = null;
let seq = 0n;

const log = (line: string) => {
  if (process.env.BARE_VERBOSE) console.error(line);
};

/** One picture as a frame of the sealed frame's size, in the clear. */
function bareFrame(plain: Uint8Array, headerMs: number): Buffer {
  const f = Buffer.alloc(HEAD + plain.length + MAC);
  f.writeBigUInt64BE(seq++, 0);
  f.write('VIDE', 8, 'latin1');
  f.writeBigUInt64BE(BigInt(headerMs), 12);
  f.write('VIDE', 20, 'latin1');
  f.set(plain, HEAD);
  return f;
}

const peer = new AgentPeer({
  signal: (m) => page?.send(JSON.stringify(m)),
  onMessage: (data, channel) => {
    if (channel === 'ctrl') taps.push({ bytes: data.length });
  },
  onChannelOpen: (ch) => {
    if (ch === 'ctrl') streamer.start();
  },
  onChannelClose: (ch) => {
    if (ch === 'ctrl') streamer.stop();
  },
  log,
});

const streamer = new VideoStreamer({
  // The agent's folder of rendered pictures (BARE_LOOP_CACHE): the same pictures, rendered once.
  cache: new LoopCache(4, process.env.BARE_LOOP_CACHE || null),
  send: (pic, loop) => {
    const headerMs = Math.floor(nowMs());
    const frame = bareFrame(videoPlaintext(pic.data, pic.key), headerMs);
    const ok = peer.sendMedia(frame, { picture: true });
    const c = loop.config;
    sends.push({ headerMs, index: pic.index, key: pic.key, codec: c.codec, width: c.width, height: c.height, bytes: frame.length, ok });
    return { ok, bytes: frame.length };
  },
  log,
});

async function body(req: http.IncomingMessage): Promise<Record<string, unknown>> {
  const chunks: Buffer[] = [];
  for await (const c of req) chunks.push(c as Buffer);
  return chunks.length ? JSON.parse(Buffer.concat(chunks).toString()) : {};
}

function route(req: http.IncomingMessage, url: URL): Promise<unknown> | unknown {
  const since = Number(url.searchParams.get('since') ?? 0) || 0;
  switch (`${req.method} ${url.pathname}`) {
    case 'POST /stream':
      return body(req).then((b) => {
        const c: StreamConfig = {
          codec: b.codec === 'H264' ? 'H264' : 'Jpeg',
          width: Number(b.width),
          height: Number(b.height),
          fps: Number(b.fps),
          jpegQuality: Number(b.jpegQuality ?? 85),
          kbps: Number(b.kbps ?? 8000),
          scene: b.scene === 'photo' ? 'photo' : 'pattern',
        };
        streamer.configure(c);
        return { ok: true };
      });
    case 'GET /state':
      return { ctrlOpen: peer.isOpen('ctrl'), mediaOpen: peer.isOpen('media'), stream: streamer.config, pendingStream: streamer.pendingConfig };
    case 'GET /sends':
      return sends.since(since);
    case 'GET /taps':
      return taps.since(since);
    default:
      return undefined;
  }
}

const server = http.createServer((req, res) => {
  const url = new URL(req.url ?? '/', 'http://127.0.0.1');
  const type = FILES[url.pathname];
  if (req.method === 'GET' && type) {
    res.writeHead(200, { 'content-type': type }).end(readFileSync(join(here, url.pathname.slice(1))));
    return;
  }
  Promise.resolve(route(req, url)).then(
    (v) => (v === undefined ? res.writeHead(404).end() : res.writeHead(200, { 'content-type': 'application/json' }).end(JSON.stringify(v))),
    (e) => res.writeHead(400).end((e as Error).message),
  );
});

const wss = new WebSocketServer({ noServer: true });
server.on('upgrade', (req, socket, head) => {
  if (new URL(req.url ?? '/', 'http://127.0.0.1').pathname !== '/signal') return socket.destroy();
  wss.handleUpgrade(req, socket, head, (ws) => {
    page?.close();
    peer.reset();
    page = ws;
    ws.on('message', (data) => {
      try {
        peer.handleSignal(JSON.parse(String(data)));
      } catch {
        // not an envelope
      }
    });
  });
});

server.listen(0, '127.0.0.1', () => {
  console.log(`bare sender listening on http://127.0.0.1:${(server.address() as AddressInfo).port}`);
});

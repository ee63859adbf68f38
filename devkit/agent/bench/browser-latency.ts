// Agent-send -> painted latency in headless Chromium, against agent-send -> opened in a Node
// peer as the baseline, over the same loopback. Prints figures; with --check it also fails
// when a phase painted nothing or painted pictures other than the ones sent.
// Run inside a network namespace with only lo (bench/browser.sh does).
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';
import type { AddressInfo } from 'node:net';
import { Agent } from '../src/agent.ts';
import { openFrame, tagText } from '../src/crypto/frame.ts';
import { deriveSessionKey, generateKeyPair, parsePeerKeyHex } from '../src/crypto/kex.ts';
import { startRelay } from '../src/relay.ts';
import { LoopCache } from '../src/video/encode.ts';
import { TestController } from '../test/controller.ts';

const { values } = parseArgs({ options: { check: { type: 'boolean', default: false }, seconds: { type: 'string', default: '3' }, chromium: { type: 'string', default: 'chromium' }, gap: { type: 'string', default: '4' } } });
const mediaPieceGapMs = Number(values.gap);
const phaseMs = Number(values.seconds) * 1000;
const here = path.dirname(fileURLToPath(import.meta.url));

interface Step {
  name: string;
  tune: Record<string, unknown>;
  ms: number;
}
const steps: Step[] = [
  { name: 'JPEG 1280x720', tune: { codec: 'Jpeg', frameRate: 30, maxWidth: 1280, maxHeight: 720, jpeg_quality: 80 }, ms: phaseMs },
  { name: 'H.264 1280x720', tune: { codec: 'H264', promote_h264: true, frameRate: 30, maxWidth: 1280, maxHeight: 720, kbps: 4000 }, ms: phaseMs },
  { name: 'JPEG 1920x1080 (pieces)', tune: { codec: 'Jpeg', frameRate: 30, maxWidth: 1920, maxHeight: 1080, jpeg_quality: 90 }, ms: phaseMs },
  { name: 'H.264 1920x1080', tune: { codec: 'H264', promote_h264: true, frameRate: 30, maxWidth: 1920, maxHeight: 1080, kbps: 8000 }, ms: phaseMs },
];

const cache = new LoopCache(8);
// Render every loop up front so that no phase starts with the encoder's wait.
const display = { width: 1920, height: 1080 };
for (const s of steps) {
  const w = Math.min(display.width, s.tune.maxWidth as number);
  const h = Math.min(display.height, s.tune.maxHeight as number);
  await cache.get({ codec: s.tune.codec as 'Jpeg', width: w, height: h, fps: 30, jpegQuality: (s.tune.jpeg_quality as number) ?? 85, kbps: (s.tune.kbps as number) ?? 8000 });
}

function quantiles(xs: number[]): string {
  if (!xs.length) return 'none';
  const s = [...xs].sort((a, b) => a - b);
  const at = (q: number) => s[Math.min(s.length - 1, Math.floor(q * s.length))].toFixed(1);
  return `median ${at(0.5)} ms, p95 ${at(0.95)} ms, max ${s[s.length - 1].toFixed(1)} ms (n=${s.length})`;
}

/** Which step a send or a paint belongs to, by its time. */
function stepOf(t: number, startedAt: number): number {
  return Math.min(steps.length - 1, Math.max(0, Math.floor((t - startedAt) / phaseMs)));
}

const relay = await startRelay();
let failed = false;

// ---- baseline: the Node peer ----
{
  const agent = new Agent({ signalingUrl: relay.url, room: 'bench-node', verbose: false, cache, cursorIntervalMs: 0, mediaPieceGapMs }).start();
  const c = new TestController(relay.url, 'bench-node').connect();
  await new Promise<void>((r) => c.ctrl.addEventListener('open', () => r()));
  const startedAt = Date.now();
  for (const s of steps) {
    c.send({ kind: 'webrtc-tune', payload: s.tune });
    await new Promise((r) => setTimeout(r, s.ms));
  }
  const lat: number[][] = steps.map(() => []);
  for (const f of c.received.since()) if (f.tag === 'VIDE' && f.at > startedAt + 500) lat[stepOf(f.header, startedAt)].push(f.at - f.header);
  console.log('baseline: agent send -> opened in a Node peer (no decoding, no painting)');
  steps.forEach((s, i) => console.log(`  ${s.name.padEnd(24)} ${quantiles(lat[i])}`));
  agent.stop();
  c.close();
}

// ---- Chromium ----
const agent = new Agent({ signalingUrl: relay.url, room: 'bench-browser', verbose: false, cache, cursorIntervalMs: 0, mediaPieceGapMs }).start();
const pair = generateKeyPair();
let key: Buffer | null = null;
let done: (r: unknown) => void;
const finished = new Promise<unknown>((r) => (done = r));
const page = fs.readFileSync(path.join(here, 'page.html'));

const server = http.createServer((req, res) => {
  const chunks: Buffer[] = [];
  req.on('data', (c: Buffer) => chunks.push(c));
  req.on('end', () => {
    const body = Buffer.concat(chunks);
    const url = new URL(req.url ?? '/', 'http://127.0.0.1');
    try {
      if (url.pathname === '/page.html') {
        res.writeHead(200, { 'content-type': 'text/html' }).end(page);
      } else if (url.pathname === '/kex/generate') {
        res.writeHead(200, { 'content-type': 'application/json' }).end(JSON.stringify({ pub: pair.publicKey.toString('hex') }));
      } else if (url.pathname === '/kex/derive') {
        const peer = parsePeerKeyHex(JSON.parse(body.toString()).hex);
        if (!peer) throw new Error('bad key');
        key = deriveSessionKey(pair, peer, 'bench-browser');
        res.writeHead(200).end('{}');
      } else if (url.pathname === '/open') {
        if (!key) throw new Error('no key');
        const f = openFrame(key, body);
        res.writeHead(200, { 'x-tag': tagText(f.tag), 'x-header': String(f.header), 'content-type': 'application/octet-stream' }).end(f.plaintext);
      } else if (url.pathname === '/done') {
        res.writeHead(200).end('{}');
        done(JSON.parse(body.toString()));
      } else {
        res.writeHead(404).end();
      }
    } catch (e) {
      res.writeHead(400).end((e as Error).message);
    }
  });
});
await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
const port = (server.address() as AddressInfo).port;
// With --check a phase waits (up to 60 s) for a few pictures of its own, so a loaded machine that
// is slow to start a decoder still shows each phase instead of failing on the clock.
const maxStepMs = 60_000;
const plan = { ws: relay.url, room: 'bench-browser', steps: steps.map((s) => ({ tune: s.tune, ms: s.ms })), ...(values.check ? { minPainted: 3, maxMs: maxStepMs } : {}) };
const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'agent-bench-'));
const browser = spawn(values.chromium!, [
  '--headless', '--no-sandbox', '--test-type', '--disable-gpu', '--no-first-run', '--disable-background-networking',
  '--disable-component-update', '--disable-sync', `--user-data-dir=${profile}`,
  '--allow-loopback-in-peer-connection', '--disable-features=WebRtcHideLocalIpsWithMdns',
  `http://127.0.0.1:${port}/page.html?plan=${encodeURIComponent(JSON.stringify(plan))}`,
], { stdio: ['ignore', 'ignore', 'pipe'] });
let browserErr = '';
browser.stderr.on('data', (d) => (browserErr = (browserErr + d).slice(-4000)));

const timeout = setTimeout(() => done({ timeout: true }), (values.check ? maxStepMs : phaseMs) * steps.length + 20_000);
const results = (await finished) as { timeout?: boolean; painted: { header: number; codec: string; at: number; index: number | null }[]; errors: string[]; opened: number; pieces: number; stepStarts?: number[] };
clearTimeout(timeout);
const exited = new Promise((r) => browser.once('exit', r));
browser.kill('SIGTERM');
await Promise.race([exited, new Promise((r) => setTimeout(r, 5_000))]);

if (results.timeout) {
  console.log('chromium: no result in time');
  console.log(browserErr);
  failed = true;
} else {
  const sends = new Map(agent.sends.since().filter((s) => s.ok).map((s) => [s.headerMs, s]));
  const startedAt = Math.min(...agent.sends.since().map((s) => s.at));
  // The page's own step starts when it sent them (phases of a checked run differ in length).
  const starts = results.stepStarts;
  const stepAt = (t: number) => (starts?.length === steps.length ? Math.max(0, starts.findLastIndex((b) => b <= t)) : stepOf(t, startedAt));
  const lat: number[][] = steps.map(() => []);
  const counts = steps.map(() => ({ sent: 0, painted: 0, matched: 0, codec: new Set<string>() }));
  for (const s of sends.values()) counts[stepAt(s.at)].sent++;
  for (const p of results.painted) {
    const s = sends.get(p.header);
    if (!s) continue;
    const i = stepAt(s.at);
    counts[i].painted++;
    counts[i].codec.add(p.codec);
    if (p.index === s.index) counts[i].matched++;
    if (s.at > startedAt + 500) lat[i].push(p.at - s.headerMs);
  }
  console.log(`media pieces of 32 KiB and more followed by a ${mediaPieceGapMs} ms pause`);
  console.log('chromium: agent send -> painted on a canvas (open over HTTP, createImageBitmap or VideoDecoder, drawImage)');
  steps.forEach((s, i) => {
    const c = counts[i];
    console.log(`  ${s.name.padEnd(24)} ${quantiles(lat[i])}; sent ${c.sent}, painted ${c.painted}, picture index read back ${c.matched}; codecs ${[...c.codec].join('/') || '-'}`);
    if (values.check && (c.painted === 0 || c.matched < c.painted * 0.8 || !c.codec.has(s.tune.codec as string))) failed = true;
  });
  console.log(`  key pictures opened ${(results as unknown as { keys: number }).keys}`);
  console.log(`  pieces joined ${results.pieces}, frames opened ${results.opened}, page errors: ${results.errors.slice(0, 5).join('; ') || 'none'}`);
}

agent.stop();
server.close();
await relay.close();
fs.rmSync(profile, { recursive: true, force: true });
if (values.check) console.log(failed ? 'browser check: FAILED' : 'browser check: ok');
setTimeout(() => process.exit(values.check && failed ? 1 : 0), 200);

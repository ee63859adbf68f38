// Command line: run one agent for a room and/or the loopback control port.
//   tsx src/main.ts --signal ws://127.0.0.1:8080/ws/signaling --room ROOM [--token T]
//                   [--consent accept|reject|silent] [--kex-room ID] [--codec-policy promote|follow|jpeg]
//                   [--audio opus|pcm] [--second-stream] [--pip] [--control-port N] [--quiet]
//                   [--loop-cache DIR]   (rendered test pictures kept there for the next process)
//   tsx src/main.ts --serve http://127.0.0.1:8080   (an agent for every new session of the stand-in service)
import { parseArgs } from 'node:util';
import { Agent, type VideoCounter } from './agent.ts';
import { startControlServer } from './control.ts';
import { serveSessions, type Serving } from './serve.ts';
import type { CodecPolicy } from './tune.ts';
import { LoopCache } from './video/encode.ts';

const { values } = parseArgs({
  options: {
    signal: { type: 'string', default: 'ws://127.0.0.1:8080/ws/signaling' },
    room: { type: 'string' },
    token: { type: 'string' },
    consent: { type: 'string', default: 'accept' },
    'kex-room': { type: 'string' },
    'codec-policy': { type: 'string', default: 'promote' },
    'control-port': { type: 'string' },
    serve: { type: 'string' },
    audio: { type: 'string' },
    'second-stream': { type: 'boolean', default: false },
    'video-counter': { type: 'string', default: 'per-tag' },
    pip: { type: 'boolean', default: false },
    quiet: { type: 'boolean', default: false },
    'loop-cache': { type: 'string' },
  },
});

if (!values.room && values['control-port'] === undefined && values.serve === undefined) {
  process.stderr.write('agent: give --room ROOM, --serve SERVICE_URL and/or --control-port N\n');
  process.exit(2);
}

// A test tool must not take the test run down with it: report and go on.
process.on('uncaughtException', (e) => process.stderr.write(`agent: uncaught ${e.stack ?? e}\n`));
process.on('unhandledRejection', (e) => process.stderr.write(`agent: unhandled ${(e as Error)?.stack ?? e}\n`));

const cache = new LoopCache(4, values['loop-cache'] ?? null);
const agents: Agent[] = [];
let control: Awaited<ReturnType<typeof startControlServer>> | null = null;
let serving: Serving | null = null;

const policy = values['codec-policy'] as CodecPolicy;
if (!['promote', 'follow', 'jpeg'].includes(policy)) {
  process.stderr.write(`agent: unknown codec policy ${policy}\n`);
  process.exit(2);
}

const videoCounter = values['video-counter'] as VideoCounter;

if (values.room) {
  const agent = new Agent({
    signalingUrl: values.signal!,
    room: values.room,
    token: values.token,
    consent: values.consent as 'accept',
    kexRoomId: values['kex-room'],
    codecPolicy: policy,
    audio: values.audio === 'opus' || values.audio === 'pcm' ? values.audio : false,
    secondStream: values['second-stream'],
    videoCounter,
    pipActive: values.pip,
    verbose: !values.quiet,
    cache,
  });
  agents.push(agent.start());
  process.stdout.write(`agent: joined ${values.room} on ${values.signal} public key ${agent.crypto.publicHex.slice(0, 12)}…\n`);
}

if (values['control-port'] !== undefined) {
  control = await startControlServer({ port: Number(values['control-port']) || 0, cache, defaults: { signalingUrl: values.signal, verbose: !values.quiet } });
  process.stdout.write(`agent: control listening on ${control.url}\n`);
}

if (values.serve !== undefined) {
  serving = serveSessions({
    serviceUrl: values.serve,
    agent: {
      consent: values.consent as 'accept',
      codecPolicy: policy,
      audio: values.audio === 'opus' || values.audio === 'pcm' ? values.audio : false,
      videoCounter,
      verbose: !values.quiet,
      cache,
    },
    log: (line) => process.stdout.write(`${line}\n`),
  });
  process.stdout.write(`agent: answering every new session of ${values.serve}\n`);
}

function shutdown(): void {
  serving?.stop();
  for (const a of agents) a.stop({ bye: true });
  void control?.close();
  setTimeout(() => process.exit(0), 150);
}
process.on('SIGINT', shutdown);
process.on('SIGTERM', shutdown);

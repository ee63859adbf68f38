// Starts the stand-in service: `npm start [-- --port N]` (or DEVKIT_PORT); loopback only.
import { SEED } from './seed.ts';
import { startService } from './server.ts';

function portArg(): number {
  const i = process.argv.indexOf('--port');
  const v = i >= 0 ? process.argv[i + 1] : process.env.DEVKIT_PORT;
  const n = Number(v ?? 8080);
  if (!Number.isInteger(n) || n < 0 || n > 65535) throw new Error(`bad port ${v}`);
  return n;
}

const service = await startService({ port: portArg() });
console.log(`[devkit] service on ${service.url} (signalling ${service.url.replace('http', 'ws')}/ws/signaling)`);
console.log(`[devkit] accounts: ${SEED.demo.username} / ${SEED.demo.password} (phone ${SEED.demo.phone}), ${SEED.guard.username} / ${SEED.guard.password} (second factor)`);
const stop = () => {
  setTimeout(() => process.exit(0), 2000).unref();
  service.close().then(() => process.exit(0));
};
process.on('SIGINT', stop);
process.on('SIGTERM', stop);

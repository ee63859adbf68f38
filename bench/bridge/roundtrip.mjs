// Page -> native -> page round trips through the window host, timed in the page:
// - a small call and a 1 MiB text argument echoed back (greet echoes its name), on the DevTools
//   binding (the baseline) and on the fast path;
// - 1 MiB of bytes through the fast path: a picture sealed by e2e_encrypt_video (1 MiB in, 1 MiB
//   out) as a binary call, and the same call in its base64 form, beside a plain binary WebSocket
//   echo of the same bytes in the same page and run (the floor). (A session cannot open the
//   frames it sealed itself, so the sealing call stands for every byte command.)
// - a 4 MiB file through the file commands, taken in and sent, in base64 form and as binary calls,
//   beside a binary WebSocket echo of the same chunks (files.mjs).
// Prints figures; never fails on them. Run in a loopback-only namespace (scripts/bench.sh). The
// page is driven over the bench's own DevTools connection (../session/cdpPage.mjs), not Playwright's.
// BENCH_BINARIES="before=/path/telvane,after=build/telvane" runs each build in turn in one run (a
// build without binary calls prints no byte figures).
import { generateKeyPairSync } from 'node:crypto';
import { loadavg } from 'node:os';
import { appOrigin, startApp } from '../../tests/e2e/harness.mjs';
import { openCdpPage } from '../session/cdpPage.mjs';
import { ECHO_URL, startEcho } from '../session/echo.mjs';
import { FILE_BYTES, fileFigures } from './files.mjs';

const SMALL_RUNS = Number(process.env.BENCH_SMALL_RUNS ?? 2000);
const LARGE_RUNS = Number(process.env.BENCH_LARGE_RUNS ?? 40);
const FILE_RUNS = Number(process.env.BENCH_FILE_RUNS ?? 6);
const BINARIES = (process.env.BENCH_BINARIES ?? '').split(',').filter(Boolean).map((s) => {
  const [label, path] = s.includes('=') ? s.split('=') : ['current', s];
  return { label, path };
});

async function measure(page, size, runs) {
  return page.evaluate(
    async ([n, count]) => {
      const name = 'x'.repeat(n);
      const invoke = window.__TELVANE_IPC__.invoke;
      for (let i = 0; i < Math.min(50, count); i++) await invoke('greet', { name }); // warm-up
      const times = [];
      const start = performance.now();
      for (let i = 0; i < count; i++) {
        const t0 = performance.now();
        const answer = await invoke('greet', { name });
        times.push(performance.now() - t0);
        if (answer.length !== n + 26) throw new Error('wrong answer');
      }
      // The page's clock is coarse (0.1 ms): the mean over the whole run is finer.
      const mean = (performance.now() - start) / count;
      const s = [...times].sort((x, y) => x - y);
      const q = (p) => s[Math.min(s.length - 1, Math.floor(p * s.length))];
      return { median: q(0.5), p90: q(0.9), mean };
    },
    [size, runs],
  );
}

/** 1 MiB of bytes: sealed as a binary call, as a base64 call, and echoed by a plain WebSocket. */
async function bytes(page, runs) {
  const peer = generateKeyPairSync('x25519').publicKey.export({ format: 'der', type: 'spki' }).subarray(-32).toString('hex');
  return page.evaluate(
    async ([count, peerHex, echoUrl]) => {
      const ipc = window.__TELVANE_IPC__;
      const { sessionId } = await ipc.invoke('e2e_kex_generate', { args: { roomId: 'bench-bytes' } });
      await ipc.invoke('e2e_kex_derive', { args: { sessionId, peerPubkeyHex: peerHex } });
      const picture = new Uint8Array((1 << 20) - 1);
      for (let i = 0; i < picture.length; i++) picture[i] = (i * 131) & 0xff;
      const b64 = (u) => {
        let s = '';
        for (let i = 0; i < u.length; i += 0x8000) s += String.fromCharCode.apply(null, u.subarray(i, i + 0x8000));
        return btoa(s);
      };
      const pictureB64 = b64(picture);
      const ws = new WebSocket(echoUrl);
      ws.binaryType = 'arraybuffer';
      await new Promise((resolve, reject) => {
        ws.onopen = resolve;
        ws.onerror = () => reject(new Error('echo socket failed'));
      });
      const variants = {
        binary: () => ipc.invoke('e2e_encrypt_video', { args: { sessionId, jpegB64: picture } }, { binary: true }),
        base64: () => ipc.invoke('e2e_encrypt_video', { args: { sessionId, jpegB64: pictureB64 } }),
        echo: () =>
          new Promise((resolve) => {
            ws.onmessage = (e) => resolve(e.data);
            ws.send(picture);
          }),
      };
      const times = { binary: [], base64: [], echo: [] };
      for (let i = 0; i < 5; i++) for (const v of Object.values(variants)) await v();
      // Interleaved, so a slower moment of the machine falls on every variant alike.
      for (let i = 0; i < count; i++) {
        for (const [k, v] of Object.entries(variants)) {
          const t0 = performance.now();
          await v();
          times[k].push(performance.now() - t0);
        }
      }
      ws.close();
      const med = (a) => [...a].sort((x, y) => x - y)[Math.floor(a.length / 2)];
      return { binary: med(times.binary), base64: med(times.base64), echo: med(times.echo), size: picture.length };
    },
    [runs, peer, ECHO_URL],
  );
}

async function run(label, args, binary) {
  const app = await startApp({ args, binary, connect: false });
  let page = null;
  try {
    page = await openCdpPage(app.debugPort, appOrigin);
    const small = await measure(page, 1, SMALL_RUNS);
    const large = await measure(page, 1 << 20, LARGE_RUNS);
    const fast = label === 'fast path';
    const b = fast ? await bytes(page, LARGE_RUNS).catch((e) => ({ error: e.message })) : null;
    const files = fast ? await fileFigures(page, FILE_RUNS, ECHO_URL).catch((e) => ({ error: e.message })) : null;
    return { label, small, large, bytes: b, files };
  } finally {
    page?.close();
    await app.stop();
  }
}

const fmt = (ms) => `${ms.toFixed(3)} ms`;

async function report(binary) {
  console.log(`load ${loadavg().map((x) => x.toFixed(1)).join(' ')}`);
  const results = [await run('binding (baseline)', ['--bridge=binding'], binary), await run('fast path', [], binary)];
  console.log(`bridge round trip, greet; ${SMALL_RUNS} small calls, ${LARGE_RUNS} calls of 1 MiB`);
  console.log('path                 small median  small mean  small p90   1 MiB median  1 MiB p90');
  for (const r of results) {
    console.log(
      `${r.label.padEnd(20)} ${fmt(r.small.median).padEnd(13)} ${fmt(r.small.mean).padEnd(11)} ${fmt(r.small.p90).padEnd(11)} ${fmt(r.large.median).padEnd(13)} ${fmt(r.large.p90)}`,
    );
  }
  const [base, fast] = results;
  console.log(
    `fast path / binding: small ${(fast.small.median / base.small.median).toFixed(2)}x, 1 MiB ${(fast.large.median / base.large.median).toFixed(2)}x`,
  );
  const b = fast.bytes;
  if (b.error) {
    console.log(`1 MiB of bytes: no figures (${b.error})`);
  } else {
    console.log(`1 MiB of bytes (${b.size} B picture sealed, e2e_encrypt_video), medians of ${LARGE_RUNS} interleaved:`);
    console.log(`  binary call ${fmt(b.binary)}, base64 call ${fmt(b.base64)}, plain binary WebSocket echo ${fmt(b.echo)}`);
    console.log(`  binary call / echo ${(b.binary / b.echo).toFixed(2)}x (goal <= 1.2), base64 call / binary ${(b.base64 / b.binary).toFixed(2)}x`);
  }
  const f = fast.files;
  if (f.error) {
    console.log(`4 MiB file: no figures (${f.error})`);
    return;
  }
  const mibs = (ms) => `${fmt(ms)} (${((FILE_BYTES / (1 << 20)) / (ms / 1000)).toFixed(0)} MiB/s)`;
  console.log(`4 MiB file in ${f.chunks} chunks through the file commands, medians of ${FILE_RUNS} interleaved:`);
  console.log(`  taken in (file_receive_*): base64 ${mibs(f.receiveB64)}, binary ${mibs(f.receiveBin)}; ${(f.receiveB64 / f.receiveBin).toFixed(2)}x`);
  console.log(`  sent (file_send_*, ${f.sentBytes} B of frames): base64 ${mibs(f.sendB64)}, binary ${mibs(f.sendBin)}; ${(f.sendB64 / f.sendBin).toFixed(2)}x`);
  console.log(`  floor, the same chunks echoed one by one by a binary WebSocket: ${mibs(f.echo)}`);
  console.log(`  binary / floor: taken in ${(f.receiveBin / f.echo).toFixed(2)}x, sent ${(f.sendBin / f.echo).toFixed(2)}x`);
}

const echo = await startEcho();
try {
  for (const b of BINARIES.length ? BINARIES : [{ label: 'current', path: undefined }]) {
    if (BINARIES.length) console.log(`\n=== ${b.label}: ${b.path} ===`);
    await report(b.path);
  }
  console.log(`(load at the end ${loadavg().map((x) => x.toFixed(1)).join(' ')})`);
} finally {
  await echo.close();
}

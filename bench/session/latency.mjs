// Figures of a control session in the window host against the stand-in agent on loopback:
// 1. the session route's mount -> first painted picture (the agent already in the room, answering
//    at once), with the steps in between;
// 2. agent send -> painted for 1920x1080 JPEG at 30 and 60 fps: median and p95, the share of sent
//    pictures seen painted, beside agent send -> opened in the page (arrived and decrypted, before
//    decoding and painting) as the baseline of the same run;
// 3. Opus sound: frames scheduled a second by the player, underruns and the buffer it holds.
// Prints figures; never fails on them. Run through bench/session/run.sh (loopback-only namespace).
import { startApp } from '../../tests/e2e/harness.mjs';
import { control, newSession, startAgent, startAgentControl, startService, until, WEBRTC_ARGS } from '../../tests/e2e/web/standins.mjs';

const RUNS = Number(process.env.BENCH_MOUNT_RUNS ?? 5);
const PHASE_MS = Number(process.env.BENCH_PHASE_MS ?? 6000);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function q(xs, p) {
  const s = [...xs].sort((a, b) => a - b);
  return s.length ? s[Math.min(s.length - 1, Math.floor(p * s.length))] : NaN;
}
const f1 = (x) => (Number.isFinite(x) ? x.toFixed(1) : '-');

async function signIn(page) {
  const { accessToken } = await control('POST', '/__devkit/tokens', { account: 'demo' });
  await page.evaluate((t) => window.__TELVANE_IPC__.invoke('secure_store_set', { key: 'access', value: t }), accessToken);
  await page.evaluate(() => {
    location.hash = '#/home';
    location.reload();
  });
  await page.waitForSelector('[data-testid=device-card]', { timeout: 20000 });
}

/** Opens a session for a room the agent is already in; answers the page's marks. */
async function openSession(page, s, hooks) {
  await page.evaluate(
    ([r, sid, h]) => {
      window.__telvaneTestHooks = { jointSession: true, marks: {}, ...h };
      location.hash = `#/session/${encodeURIComponent(r)}?role=controller&sessionId=${sid}&sameAccount=1`;
    },
    [s.roomId, s.sessionId, hooks ?? {}],
  );
}

const leave = async (page) => {
  await page.click('[data-testid=session-back]').catch(() => {});
  await page.waitForSelector('[data-testid=device-card]', { timeout: 10000 }).catch(() => {});
};

async function mountToFirstPicture(page, agents) {
  const rows = [];
  for (let i = 0; i < RUNS; i++) {
    const s = await newSession();
    const agent = await startAgent(agents, { room: s.roomId, consent: 'accept', codecPolicy: 'jpeg' });
    await until('the agent in the room', async () => /joined/.test((await agent.state()).signaling));
    await openSession(page, s);
    const marks = await until(
      'the first picture',
      () => page.evaluate(() => (window.__telvaneTestHooks?.marks?.firstPicture ? window.__telvaneTestHooks.marks : null)),
      20000,
    );
    rows.push({ kex: marks.kexDone - marks.mount, ch: marks.chOpen - marks.mount, pic: marks.firstPicture - marks.mount });
    await leave(page);
    await agent.stop();
    await sleep(200);
  }
  console.log(`mount -> first painted picture (JPEG, agent answering at once; goal <= 1000 ms), ${RUNS} runs:`);
  console.log(`  keys derived  median ${f1(q(rows.map((r) => r.kex), 0.5))} ms`);
  console.log(`  "ctrl" open   median ${f1(q(rows.map((r) => r.ch), 0.5))} ms`);
  console.log(
    `  first picture median ${f1(q(rows.map((r) => r.pic), 0.5))} ms, max ${f1(Math.max(...rows.map((r) => r.pic)))} ms`,
  );
}

// Samples the painted picture index once per animation frame (the bottom band of the test picture).
const SAMPLER = () => {
  const c = document.querySelector('[data-testid=session-canvas]');
  const seen = [];
  window.__benchSeen = seen;
  window.__benchStop = false;
  let last = -1;
  const g = c.getContext('2d');
  const tick = () => {
    if (window.__benchStop) return;
    const w = c.width;
    const h = c.height;
    if (w >= 16 && h >= 16) {
      const cells = 14;
      const cellW = Math.floor(w / cells);
      const bandH = Math.max(8, Math.floor(h / 10));
      const y = Math.floor((h - bandH + h) / 2);
      const row = g.getImageData(0, y, w, 1).data;
      const lum = (k) => {
        const o = Math.floor((k + 0.5) * cellW) * 4;
        return (row[o] + row[o + 1] + row[o + 2]) / 3;
      };
      if (lum(0) > 160 && lum(cells - 1) > 160) {
        let v = 0;
        for (let k = 1; k < cells - 1; k++) v = (v << 1) | (lum(k) > 128 ? 1 : 0);
        if (v !== last) {
          last = v;
          seen.push({ index: v, at: performance.timeOrigin + performance.now() });
        }
      }
    }
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
};

async function sendToPainted(page, agents, fps) {
  const s = await newSession();
  const agent = await startAgent(agents, { room: s.roomId, consent: 'accept', codecPolicy: 'jpeg' });
  await openSession(page, s, { frameTrace: [] });
  await until('a painted picture', () => page.evaluate(() => window.__jointSession?.getState().hasVideo), 20000);
  await page.evaluate(
    (r) =>
      window.__jointSession.sendTune({
        codec: 'Jpeg',
        suggested_codec: 'Jpeg',
        frameRate: r,
        fps: r,
        maxWidth: 1920,
        maxHeight: 1080,
        jpeg_quality: 90,
        resolution: '1080p',
      }),
    fps,
  );
  await sleep(1500); // the new stream settles
  const sendsFrom = (await agent.log('sends')).length;
  await page.evaluate(SAMPLER);
  const t0 = Date.now();
  await sleep(PHASE_MS);
  const t1 = Date.now();
  const { seen, trace, st } = await page.evaluate(() => {
    window.__benchStop = true;
    return { seen: window.__benchSeen, trace: window.__telvaneTestHooks.frameTrace, st: window.__jointSession.getState() };
  });
  if (process.env.BENCH_DEBUG) console.log(JSON.stringify({ seen: seen.length, trace: trace.length, st, b64: await page.evaluate(() => typeof Uint8Array.prototype.toBase64) }));
  const sends = (await agent.log('sends', sendsFrom)).filter((e) => e.ok && e.headerMs >= t0 && e.headerMs <= t1 - 300);
  const sizes = sends.map((e) => `${e.width}x${e.height}`);
  const byHeader = new Map(sends.map((e) => [e.headerMs, e]));
  // painted: the first time an index was seen after its send (the loop repeats indices)
  const painted = [];
  const used = new Set();
  for (const p of seen) {
    let best = null;
    for (const e of sends) if (e.index === p.index && e.headerMs <= p.at && (!best || e.headerMs > best.headerMs)) best = e;
    if (best && !used.has(best.headerMs) && p.at - best.headerMs < 2000) {
      used.add(best.headerMs);
      painted.push(p.at - best.headerMs);
    }
  }
  const opened = trace.filter((t) => byHeader.has(t.ptsMs)).map((t) => t.openedAt - t.ptsMs);
  const arrived = trace.filter((t) => byHeader.has(t.ptsMs)).map((t) => t.arrivedAt - t.ptsMs);
  const kb = sends.length ? sends.reduce((a, e) => a + e.bytes, 0) / sends.length / 1024 : 0;
  const share = sends.length ? (100 * painted.length) / sends.length : 0;
  const openShare = sends.length ? (100 * opened.length) / sends.length : 0;
  console.log(`JPEG ${[...new Set(sizes)].join('/') || '-'} at ${fps} fps (${f1(kb)} KiB a picture), ${sends.length} sent:`);
  console.log(`  baseline: send -> whole at the page  median ${f1(q(arrived, 0.5))} ms, p95 ${f1(q(arrived, 0.95))} ms`);
  console.log(`  send -> opened (decrypted)           median ${f1(q(opened, 0.5))} ms, p95 ${f1(q(opened, 0.95))} ms; ${f1(openShare)} % of sent`);
  console.log(
    `  send -> painted                      median ${f1(q(painted, 0.5))} ms, p95 ${f1(q(painted, 0.95))} ms; ${f1(share)} % of sent seen painted` +
      ` (goal at 30 fps: >= 95 %, median <= 25 ms); painted/opened median ${f1(q(painted, 0.5) / q(opened, 0.5))}x`,
  );
  await leave(page);
  await agent.stop();
}

async function audioSteadiness(page, agents) {
  const s = await newSession();
  const agent = await startAgent(agents, { room: s.roomId, consent: 'accept', codecPolicy: 'jpeg', audio: 'opus' });
  await openSession(page, s);
  const probe = () => page.evaluate(() => window.__telvaneMedia?.audio() ?? null);
  const first = await until('audio frames scheduled', async () => {
    const a = await probe();
    return a && a.frames >= 10 ? { ...a, at: Date.now() } : null;
  }, 20000);
  await sleep(PHASE_MS);
  const later = await probe();
  const seconds = (Date.now() - first.at) / 1000;
  const frames = later.frames - first.frames;
  console.log(`Opus sound over ${f1(seconds)} s (goal: 50 frames a second, no underruns):`);
  console.log(
    `  ${f1(frames / seconds)} frames a second scheduled, ${later.underruns - first.underruns} underruns, ` +
      `buffered ${f1(later.bufferedMs)} ms (target ${later.targetBufferMs} ms, max ${later.maxBufferMs} ms)`,
  );
  await leave(page);
  await agent.stop();
}

const service = await startService();
const agents = await startAgentControl();
const app = await startApp({ args: WEBRTC_ARGS });
try {
  await signIn(app.page);
  await mountToFirstPicture(app.page, agents);
  for (const fps of [30, 60]) await sendToPainted(app.page, agents, fps);
  await audioSteadiness(app.page, agents).catch((e) => console.log(`Opus sound: no figures (${e.message})`));
} finally {
  await app.stop();
  agents.child.kill();
  service.child.kill();
}

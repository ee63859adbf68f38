// Figures of a control session in the window host against the stand-in agent on loopback:
// 1. the session route's mount -> first painted picture (the agent already in the room);
// 2. for 1920x1080 JPEG, 1280x720 JPEG and 1920x1080 H.264 at 30 fps: the share of sent pictures
//    seen painted and agent send -> painted (median, p95), each stage of the picture's way (send ->
//    first piece, pieces, waiting, bridge call, decode, draw, next frame) beside that stage's floor
//    measured in the same page and run (floors.mjs), and a tap held like a finger's, from its touch
//    end to its INPT MouseDown at the agent, beside the floor of a touch end's way into an idle
//    page (BENCH_TAP_HOLD_MS, 80); each with the machine left as it is and with cores kept busy by
//    spinning processes, and each run several times (min / median / max);
// 3. Opus sound: frames scheduled a second by the player, underruns and the buffer it holds.
// Prints figures; never fails on them. Run through bench/session/run.sh (loopback-only namespace).
// The page is driven over a DevTools connection of the bench's own (cdpPage.mjs): a Playwright
// page would copy every bridge frame to the driver on the page's main thread (BENCH_NETWORK=1 does).
//
// BENCH_BINARIES="before=/path/telvane,after=build/telvane" compares builds side by side in one run
// (a build without the page's stage trace prints only what the sampler sees). Painted pictures are
// counted from the page's trace where the build reads the index of what it paints, else by a
// canvas-copy sampler kept to BENCH_SAMPLER_SHARE (0.05) of the main thread; BENCH_COUNT=sampler
// uses the sampler always. BENCH_RUNS (3),
// BENCH_PHASE_MS (6000), BENCH_PHASES ("j1080,j720,h1080"), BENCH_BUSY ("0,6": cores kept busy; "none" for the sound only), BENCH_MOUNT_RUNS (3), BENCH_PROFILE=1
// (a CPU profile of the page's main thread in the first run of each phase).
import { loadavg } from 'node:os';
import { appOrigin, startApp } from '../../tests/e2e/harness.mjs';
import { openCdpPage } from './cdpPage.mjs';
import { control, newSession, startAgent, startAgentControl, startService, until, WEBRTC_ARGS } from '../../tests/e2e/web/standins.mjs';
import { ECHO_URL, startEcho } from './echo.mjs';
import { f1, median, pad, quantile, sleep, spread } from './figures.mjs';
import { measureFloors } from './floors.mjs';
import { startSpinners } from './spin.mjs';
import { measurePhase, switchTo, TAP_HOLD_MS, tapFloor } from './stream.mjs';

const RUNS = Number(process.env.BENCH_RUNS ?? 3);
/** More switches for the web view, space-separated (BENCH_BROWSER_ARGS), to compare them. */
const BROWSER_ARGS = (process.env.BENCH_BROWSER_ARGS ?? '').split(' ').filter(Boolean).map((a) => `--browser-arg=${a}`);
const PHASE_MS = Number(process.env.BENCH_PHASE_MS ?? 6000);
const MOUNT_RUNS = Number(process.env.BENCH_MOUNT_RUNS ?? 3);
const BUSY = process.env.BENCH_BUSY === 'none' ? [] : (process.env.BENCH_BUSY ?? '0,6').split(',').map(Number);
const BINARIES = (process.env.BENCH_BINARIES ?? 'current=build/telvane').split(',').map((s) => {
  const [label, path] = s.includes('=') ? s.split('=') : ['current', s];
  return { label, path };
});

const ALL_PHASES = [
  { id: 'j1080', name: '1920x1080 JPEG 30 fps', codec: 'Jpeg', width: 1920, height: 1080, fps: 30, quality: 90, taps: true },
  { id: 'j720', name: '1280x720 JPEG 30 fps', codec: 'Jpeg', width: 1280, height: 720, fps: 30, quality: 80, taps: true },
  { id: 'h1080', name: '1920x1080 H.264 30 fps', codec: 'H264', width: 1920, height: 1080, fps: 30, kbps: 8000, taps: true },
];
const PHASES = process.env.BENCH_PHASES ? ALL_PHASES.filter((p) => process.env.BENCH_PHASES.split(',').includes(p.id)) : ALL_PHASES;

// Stage name, and the trace fields it runs between.
const STAGES = [
  ['send -> first piece', 'ptsMs', 'firstPieceAt', 'firstPiece'],
  ['pieces', 'firstPieceAt', 'arrivedAt', 'pieces'],
  ['waiting for the sink', 'arrivedAt', 'bridgeAt', null],
  ['bridge call', 'bridgeAt', 'openedAt', 'bridge'],
  ['decode', 'openedAt', 'decodedAt', 'decode'],
  ['draw', 'decodedAt', 'drawnAt', 'draw'],
  ['next frame', 'drawnAt', 'presentedAt', 'nextFrame'],
];

const load = () => loadavg().map((x) => x.toFixed(1)).join(' ');

async function signIn(page) {
  const { accessToken } = await control('POST', '/__devkit/tokens', { account: 'demo' });
  await page.evaluate((t) => window.__TELVANE_IPC__.invoke('secure_store_set', { key: 'access', value: t }), accessToken);
  await page.evaluate(() => {
    localStorage.setItem('dravik/adaptiveQuality', 'false');
    location.hash = '#/home';
    location.reload();
  });
  await page.waitForSelector('[data-testid=device-card]', { timeout: 30000 });
}

async function openSession(page, s, hooks = {}) {
  await page.evaluate(
    ([r, sid, h]) => {
      window.__telvaneTestHooks = { jointSession: true, marks: {}, ...h };
      location.hash = `#/session/${encodeURIComponent(r)}?role=controller&sessionId=${sid}&sameAccount=1`;
    },
    [s.roomId, s.sessionId, hooks],
  );
}

const leave = async (page) => {
  await page.click('[data-testid=session-back]').catch(() => {});
  await page.waitForSelector('[data-testid=device-card]', { timeout: 15000 }).catch(() => {});
};

/** A session with a fresh agent, running and painted. */
async function session(page, agents, hooks) {
  const s = await newSession();
  const agent = await startAgent(agents, { room: s.roomId, consent: 'accept', codecPolicy: 'follow' });
  await until('the agent in the room', async () => /joined/.test((await agent.state()).signaling));
  await openSession(page, s, hooks);
  await until('a painted picture', () => page.evaluate(() => window.__jointSession?.getState().hasVideo), 30000);
  // The page asks for H.264 once a picture shows; the phases start after that switch so that
  // it does not land in one of them.
  await until('the switch to H.264', () => page.evaluate(() => window.__jointSession?.getState().frameCodec === 'H264'), 60000);
  return agent;
}

/** Where the session screen's picture is drawn: by the picture worker, or in the page. */
function drawnBy(page) {
  return page.evaluate(() => {
    try {
      document.querySelector('[data-testid=session-canvas]').getContext('2d');
      return 'the page';
    } catch {
      return 'the picture worker';
    }
  });
}

async function mountToFirstPicture(page, agents) {
  const rows = [];
  for (let i = 0; i < MOUNT_RUNS; i++) {
    const s = await newSession();
    const agent = await startAgent(agents, { room: s.roomId, consent: 'accept', codecPolicy: 'jpeg' });
    await until('the agent in the room', async () => /joined/.test((await agent.state()).signaling));
    await openSession(page, s);
    const marks = await until(
      'the first picture',
      () => page.evaluate(() => (window.__telvaneTestHooks?.marks?.firstPicture ? window.__telvaneTestHooks.marks : null)),
      60000,
    ).catch(() => null);
    rows.push(marks ? marks.firstPicture - marks.mount : NaN);
    await leave(page);
    await agent.stop();
    await sleep(200);
  }
  console.log(`  mount -> first painted picture (JPEG): ${spread(rows)} ms (min / median / max of ${rows.length})`);
}

/** The agent's pictures of each phase, for the floors (fetched while it streams them). */
async function phasePictures(page, agents) {
  const agent = await session(page, agents, {});
  const out = {};
  for (const p of PHASES) {
    await switchTo(page, agent, p);
    const r = await agent.pictures(0, p.codec === 'H264' ? 60 : 20);
    out[p.id] = r.pictures.map((x) => ({ b64: x.data, key: x.key }));
  }
  await leave(page);
  await agent.stop();
  return out;
}

function stageFigures(trace) {
  const out = {};
  for (const [name, from, to] of STAGES) {
    out[name] = median(trace.filter((t) => t[from] > 0 && t[to] > 0).map((t) => t[to] - t[from]));
  }
  return out;
}

/** How the runs counted painted pictures, and what the sampler cost where it ran. */
function countedBy(runs) {
  if (runs.every((r) => r.countedBy === 'trace')) {
    const wrong = runs.reduce((a, r) => a + r.wrongIndex, 0);
    return `the page's trace (index read from the painted pixels; ${wrong} shown with another index)`;
  }
  const s = runs.map((r) => r.sampler).filter(Boolean);
  const share = s.map((x) => (100 * x.spentMs) / Math.max(1, x.ms));
  const rate = s.map((x) => (1000 * x.copies) / Math.max(1, x.ms));
  return (
    `a canvas-copy sampler: ${spread(rate)} copies a second, ${spread(share)} % of the main thread, ` +
    `${s.reduce((a, x) => a + x.skipped, 0)} animation frames skipped to stay within ${100 * Number(process.env.BENCH_SAMPLER_SHARE ?? 0.05)} % ` +
    '(pictures shown between two copies are not counted)'
  );
}

function report(p, runs, floors, tapIn) {
  const kb = median(runs.map((r) => r.bytes)) / 1024;
  const share = runs.map((r) => (r.sent ? (100 * r.painted.length) / r.sent : NaN));
  const med = runs.map((r) => median(r.painted));
  const p95 = runs.map((r) => quantile(r.painted, 0.95));
  console.log(`  ${p.name} (${f1(kb)} KiB a picture, ${Math.ceil((kb * 1024) / 61_440)} piece(s)), ${runs.length} runs, min / median / max:`);
  console.log(`    painted, % of sent       ${pad(spread(share), 24)} sent ${spread(runs.map((r) => r.sent), 0)}`);
  console.log(`    send -> painted median   ${pad(spread(med), 24)} ms; p95 ${spread(p95)} ms`);
  console.log(`    counted by               ${countedBy(runs)}`);
  if (floors) {
    const ratio = med.map((m) => m / floors.sum);
    console.log(`    / sum of floors (${f1(floors.sum)} ms)  ${spread(ratio, 2)}x`);
  }
  const traced = runs.filter((r) => r.trace.length);
  if (traced.length) {
    console.log(`    stage (median per run)        ${pad('min / median / max', 24)} floor`);
    const figs = traced.map((r) => stageFigures(r.trace));
    for (const [name, , , floorKey] of STAGES) {
      const f = floorKey && floors ? f1(floors[floorKey]) : '';
      console.log(`      ${pad(name, 28)}${pad(spread(figs.map((x) => x[name])), 24)} ${f}`);
    }
  }
  for (const r of runs) if (r.profiled) console.log(r.profiled);
  const taps = runs.flatMap((r) => r.tapDelays);
  if (taps.length) {
    console.log(
      `    tap (held ${TAP_HOLD_MS} ms), touch end -> INPT MouseDown at the agent: median ${spread(runs.map((r) => median(r.tapDelays)))} ms (${taps.length} taps); ` +
        `floor of the dispatch into an idle page ${f1(tapIn)} ms`,
    );
    const st = runs.filter((r) => r.tapStages.length);
    if (st.length) {
      const part = (k) => spread(st.map((r) => median(r.tapStages.map((x) => x[k]))));
      console.log(`      dispatch -> touch end handled ${part('toTouchEnd')}; -> "ctrl" send ${part('toSend')}; -> record at the agent ${part('toAgent')} ms`);
      console.log(`      touch end handled -> record at the agent ${part('inPage')} ms (floor: the click's settle pause, 5 ms)`);
    }
  }
  const bl = runs.filter((r) => r.backlog?.length);
  if (bl.length) {
    const kib = (r, k) => median(r.backlog.map((b) => b[k] ?? NaN)) / 1024;
    const cut = (r) => r.backlog.at(-1).abandoned - r.backlog[0].abandoned;
    console.log(
      `    agent's "media" backlog (median per run): in the channel ${spread(bl.map((r) => kib(r, 'buffered')))} KiB, ` +
        `beneath it ${spread(bl.map((r) => kib(r, 'stack')))} KiB, ` +
        `paced ${spread(bl.map((r) => kib(r, 'paced')))} KiB; pictures cut short ${spread(bl.map(cut), 0)}`,
    );
  }
  const others = runs.reduce((a, r) => a + r.otherSends, 0);
  if (others) console.log(`    ${others} picture(s) of another stream were sent during the runs (counted as not painted)`);
  const tunes = runs.flatMap((r) => r.tunes ?? []);
  if (tunes.length) console.log(`    the page asked for other streams during the runs: ${tunes.length} tune(s), e.g. ${JSON.stringify(tunes[0])}`);
  return { share: median(share), median: median(med) };
}

async function block(app, agents, busy) {
  const { page } = app;
  const spin = busy ? startSpinners(busy) : null;
  try {
    console.log(`\n -- ${busy ? `${busy} cores kept busy` : 'machine as it is'} (load ${load()}) --`);
    const pictures = await phasePictures(page, agents);
    await mountToFirstPicture(page, agents);
    const floors = {};
    for (const p of PHASES) {
      floors[p.id] = await measureFloors(page, { pictures: pictures[p.id], codec: p.codec, echoUrl: ECHO_URL });
      const f = floors[p.id];
      console.log(
        `  floors ${pad(p.name, 24)} first piece ${f1(f.firstPiece)}, pieces ${f1(f.pieces)}, bridge ${f1(f.bridge)}, decode ${f1(f.decode)}, draw ${f1(f.draw)} (${f.way}), next frame ${f1(f.nextFrame)}; sum ${f1(f.sum)} ms`,
      );
      const ways = Object.entries(f.ways ?? {}).map(([w, v]) => `${w} ${f1(v.decode)} + ${f1(v.draw)}`);
      console.log(`         decode + draw each way: ${ways.join('; ')}`);
    }
    const tapIn = await tapFloor(page);
    console.log(`  floor of a touch end's way into an idle page: ${f1(tapIn)} ms`);
    const runs = Object.fromEntries(PHASES.map((p) => [p.id, []]));
    for (let i = 0; i < RUNS; i++) {
      const agent = await session(page, agents, { frameTrace: [] });
      if (i === 0) console.log(`  pictures drawn by ${await drawnBy(page)}`);
      for (const p of PHASES) {
        await switchTo(page, agent, p);
        const profile = process.env.BENCH_PROFILE === '1' && i === 0;
        runs[p.id].push(await measurePhase(page, agent, p, PHASE_MS, { taps: p.taps, profile }));
      }
      await leave(page);
      await agent.stop();
    }
    const out = {};
    for (const p of PHASES) out[p.id] = report(p, runs[p.id], floors[p.id], tapIn);
    console.log(`  (load at the end ${load()})`);
    return out;
  } finally {
    spin?.stop();
  }
}

async function audioSteadiness(page, agents) {
  const s = await newSession();
  const agent = await startAgent(agents, { room: s.roomId, consent: 'accept', codecPolicy: 'jpeg', audio: 'opus' });
  await openSession(page, s);
  const probe = () => page.evaluate(() => window.__telvaneMedia?.audio() ?? null);
  const sentByAgent = async () => (await agent.state()).audio?.framesSent ?? 0;
  const first = await until('audio frames scheduled', async () => {
    const a = await probe();
    return a && a.frames >= 10 ? { ...a, at: Date.now(), sent: await sentByAgent() } : null;
  }, 20000);
  await sleep(PHASE_MS);
  const later = await probe();
  const sent = (await sentByAgent()) - first.sent;
  const seconds = (Date.now() - first.at) / 1000;
  const frames = later.frames - first.frames;
  console.log(`Opus sound over ${f1(seconds)} s (goal: 50 frames a second, no underruns):`);
  console.log(
    `  ${f1(frames / seconds)} frames a second scheduled, ${later.underruns - first.underruns} underruns, ` +
      `buffered ${f1(later.bufferedMs)} ms (target ${later.targetBufferMs} ms, max ${later.maxBufferMs} ms); ` +
      `the agent sent ${f1(sent / seconds)} a second`,
  );
  await leave(page);
  await agent.stop();
}

const service = await startService();
const agents = await startAgentControl();
const echo = await startEcho();
try {
  for (const b of BINARIES) {
    console.log(`\n=== ${b.label}: ${b.path} ===`);
    const app = await startApp({ args: [...WEBRTC_ARGS, ...BROWSER_ARGS], binary: b.path, connect: false });
    try {
      app.page = await openCdpPage(app.debugPort, appOrigin);
      await signIn(app.page);
      const figures = {};
      for (const busy of BUSY) figures[busy] = await block(app, agents, busy);
      if (figures[0]?.j1080 && BUSY.length > 1) {
        for (const busy of BUSY.filter((x) => x)) {
          const a = figures[0].j1080;
          const z = figures[busy].j1080;
          console.log(`  1080p JPEG with ${busy} cores busy: ${f1(z.share)} % painted (goal >= 80), median ${f1(z.median / a.median)}x the idle figure (goal <= 2)`);
        }
      }
      await audioSteadiness(app.page, agents).catch((e) => console.log(`Opus sound: no figures (${e.message})`));
    } finally {
      app.page?.close();
      await app.stop();
    }
  }
} finally {
  await echo.close();
  agents.child.kill();
  service.child.kill();
}

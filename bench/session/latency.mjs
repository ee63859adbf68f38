// Figures of a control session in the window host against the stand-in agent on loopback:
// 1. the session route's mount -> first painted picture (the agent already in the room);
// 2. for each phase (1920x1080 JPEG, 1280x720 JPEG and 1920x1080 H.264 at 30 fps; JPEG pictures
//    of a real screen's size at 1920x1080 and 2560x1440): the share of sent pictures seen painted
//    and agent send -> painted (median, p95), each stage of the picture's way (send -> first
//    piece, pieces, waiting, bridge call, decode, draw, next frame) beside that stage's floor
//    measured in the same page and run (floors.mjs), and a tap held like a finger's, from its touch
//    end to its INPT MouseDown at the agent, beside the floor of a touch end's way into an idle
//    page (BENCH_TAP_HOLD_MS, 80); each with the machine left as it is and with cores kept busy by
//    spinning processes, and each run several times (min / median / max);
// 3. Opus sound: frames scheduled a second by the player, underruns and the buffer it holds.
// Prints figures; never fails on them. Run through bench/session/run.sh (loopback-only namespace).
// The page is driven over a DevTools connection of the bench's own (cdpPage.mjs): a Playwright
// page would copy every bridge frame to the driver on the page's main thread (BENCH_NETWORK=1 does).
//
// BENCH_BINARIES="before=/path/telvane,after=build/telvane" compares builds side by side: each
// run streams every phase to each build in turn, so that their figures are taken on the same
// machine load, and the later builds are compared with the first run by run (a build without the
// page's stage trace prints only what the sampler sees). Painted pictures are
// counted from the page's trace where the build reads the index of what it paints, else by a
// canvas-copy sampler kept to BENCH_SAMPLER_SHARE (0.05) of the main thread; BENCH_COUNT=sampler
// uses the sampler always. BENCH_RUNS (3),
// BENCH_PHASE_MS (6000), BENCH_PHASES ("j1080,j720,h1080,p1080,p1440"), BENCH_BUSY ("0,6": cores kept busy; "none" for the sound only), BENCH_MOUNT_RUNS (3), BENCH_PROFILE=1
// (a CPU profile of the main thread of the app's page and of the bare page in the first run of
// each phase; with BENCH_TRACE=1 a trace of it instead; the bare page's files get ".bare"), BENCH_TAP_WAYS=1 (each
// tap phase also times the touch dispatch swallowed before the page's handlers run, and a mouse
// click held as long: DevTools hands a touch to the page only after a main frame it asks for, so
// while the page draws a frame each vsync, as the long-press ring does under a held finger, the
// touch waits for the next one; a mouse event does not wait).
// Each run of a phase is followed by the same phase on the bare page (bare.mjs: the same pictures
// in the same pieces, decoded and drawn in a worker, without the sealing), the floor of what the
// platform paints, and by the bare page once more with each picture crossing a WebSocket echo of
// the bench's before it is drawn (the floor of a page whose pictures cross a bridge to be opened);
// BENCH_BARE=0 leaves them out; BENCH_BARE_RING=1 has the bare page draw a ring on every
// animation frame while a finger is held, as the app's long-press ring does. BENCH_SCREENCAST=1
// counts the painted pictures of the app and of the bare page once more from outside them, from
// the frames their compositor presents (screencast.mjs), beside the pages' own counts.
import { mkdtempSync, rmSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import { appOrigin, startApp } from '../../tests/e2e/harness.mjs';
import { openCdpPage } from './cdpPage.mjs';
import { control, http, newSession, startAgent, startAgentControl, startService, until, WEBRTC_ARGS } from '../../tests/e2e/web/standins.mjs';
import { ECHO_URL, startEcho } from './echo.mjs';
import { f1, median, pad, quantile, sleep, spread } from './figures.mjs';
import { measureFloors } from './floors.mjs';
import { startBare } from './bare.mjs';
import { startSpinners } from './spin.mjs';
import { measurePhase, switchTo, TAP_HOLD_MS, tapFloor } from './stream.mjs';

const RUNS = Number(process.env.BENCH_RUNS ?? 3);
/** More switches for the web view, space-separated (BENCH_BROWSER_ARGS), to compare them. */
const BROWSER_ARGS = (process.env.BENCH_BROWSER_ARGS ?? '').split(' ').filter(Boolean).map((a) => `--browser-arg=${a}`);
const PHASE_MS = Number(process.env.BENCH_PHASE_MS ?? 6000);
const MOUNT_RUNS = Number(process.env.BENCH_MOUNT_RUNS ?? 3);
const BUSY = process.env.BENCH_BUSY === 'none' ? [] : (process.env.BENCH_BUSY ?? '0,6').split(',').map(Number);
const BARE = process.env.BENCH_BARE !== '0';
/**
 * How often the agent moves the remote cursor (BENCH_CURSOR_MS, default 100 ms as the stand-in
 * does; 0 keeps it still). While it moves, the page draws a frame for each move, and a touch
 * dispatched over DevTools is then handed to the page at a frame, about 15 ms later than to a page
 * that draws nothing (the bare page draws no cursor).
 */
const CURSOR_MS = Number(process.env.BENCH_CURSOR_MS ?? 100);
/** The agent's display: large enough for every phase, the 1080p ones scaled down from it. */
const DISPLAYS = [{ id: 1, name: 'Main Screen', width: 2560, height: 1440, primary: true, scale: 1 }];
const BINARIES = (process.env.BENCH_BINARIES ?? 'current=build/telvane').split(',').map((s) => {
  const [label, path] = s.includes('=') ? s.split('=') : ['current', s];
  return { label, path };
});

const ALL_PHASES = [
  { id: 'j1080', name: '1920x1080 JPEG 30 fps', codec: 'Jpeg', width: 1920, height: 1080, fps: 30, quality: 90, taps: true },
  { id: 'j720', name: '1280x720 JPEG 30 fps', codec: 'Jpeg', width: 1280, height: 720, fps: 30, quality: 80, taps: true },
  { id: 'h1080', name: '1920x1080 H.264 30 fps', codec: 'H264', width: 1920, height: 1080, fps: 30, kbps: 8000, taps: true },
  // Pictures of a real screen's size: a photographic scene, about 200 KB a picture at 1080p.
  { id: 'p1080', name: '1920x1080 JPEG 30 fps, photo', codec: 'Jpeg', width: 1920, height: 1080, fps: 30, quality: 85, scene: 'photo', taps: true },
  { id: 'p1440', name: '2560x1440 JPEG 30 fps, photo', codec: 'Jpeg', width: 2560, height: 1440, fps: 30, quality: 85, scene: 'photo', taps: true },
  // Only when asked for (BENCH_PHASES): faster than this machine's decoder keeps up with, where the
  // sinks have to coalesce.
  { id: 'p1080x60', name: '1920x1080 JPEG 60 fps, photo', codec: 'Jpeg', width: 1920, height: 1080, fps: 60, quality: 85, scene: 'photo', taps: false, asked: true },
  { id: 'h1080x60', name: '1920x1080 H.264 60 fps', codec: 'H264', width: 1920, height: 1080, fps: 60, kbps: 12000, taps: false, asked: true },
];
const PHASES = process.env.BENCH_PHASES ? ALL_PHASES.filter((p) => process.env.BENCH_PHASES.split(',').includes(p.id)) : ALL_PHASES.filter((p) => !p.asked);

// Stage name, the trace fields it runs from (the first one the trace has) and to, and its floor.
// A JPEG picture's decode starts when the painter takes it (startedAt; a build without that stamp
// counts the way to the painter into the decode).
const STAGES = [
  ['send -> first piece', ['ptsMs'], 'firstPieceAt', 'firstPiece'],
  ['pieces', ['firstPieceAt'], 'arrivedAt', 'pieces'],
  ['waiting for the sink', ['arrivedAt'], 'bridgeAt', null],
  ['bridge call', ['bridgeAt'], 'openedAt', 'bridge'],
  ['to the painter', ['openedAt'], 'startedAt', null],
  ['decode', ['startedAt', 'openedAt'], 'decodedAt', 'decode'],
  ['draw', ['decodedAt'], 'drawnAt', 'draw'],
  ['next frame', ['drawnAt'], 'presentedAt', 'nextFrame'],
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
  const agent = await startAgent(agents, { room: s.roomId, consent: 'accept', codecPolicy: 'follow', displays: DISPLAYS, cursorIntervalMs: CURSOR_MS });
  agent.scene = (scene) => http(agents.url, 'POST', `/agents/${agent.id}/scene`, { scene });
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
  for (const [name, froms, to] of STAGES) {
    const span = (t) => {
      const from = froms.find((f) => t[f] > 0);
      return from && t[to] > 0 ? t[to] - t[from] : NaN;
    };
    out[name] = median(trace.map(span));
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

/** The screencast's count of the runs (stream.mjs compositorCount), beside the page's own, as a line; '' without it. */
function compositorLine(who, runs) {
  const c = runs.filter((r) => r.compositor);
  if (!c.length) return '';
  const share = (r) => (r.sent ? (100 * r.compositor.painted.length) / r.sent : NaN);
  const own = (r) => (r.sent ? (100 * r.painted.length) / r.sent : NaN);
  const fps = (r) => (1000 * r.compositor.frames) / Math.max(1, r.compositor.ms);
  return (
    `    ${who}, counted from the compositor's frames (screencast): painted ${spread(c.map(share))} % of sent ` +
    `(the page's own count ${spread(c.map(own))} %, ${spread(c.map((r) => r.overdrawn), 0)} of its shown drawn over before their frame), send -> presented median ${spread(c.map((r) => median(r.compositor.painted)))} ms; ` +
    `reader ${spread(c.map(fps))} frames a second, ${spread(c.map((r) => r.compositor.unread), 0)} frames without the band\n`
  );
}

/**
 * The bare page's runs of a phase beside the app's, run by run (they ran one after the other):
 * `bare` as it is, `echoed` with each picture crossing a WebSocket echo first.
 */
function reportBare(runs, bare, echoed) {
  const share = (r) => (r.sent ? (100 * r.painted.length) / r.sent : NaN);
  const pairs = (list, f) => runs.map((r, i) => (list[i] ? f(r, list[i]) : NaN));
  console.log(
    `    bare page: painted ${spread(bare.map(share))} % of sent, send -> shown median ${spread(bare.map((b) => median(b.painted)))} ms` +
      `, tap touch end -> its "ctrl" message at the sender ${spread(bare.map((b) => median(b.tapDelays)))} ms` +
      ` (of it after the page had the touch end ${spread(bare.map((b) => median(b.tapInPage)))} ms)`,
  );
  process.stdout.write(compositorLine('bare page', bare));
  for (const b of bare) if (b.profiled) console.log(`    bare page:\n${b.profiled}`);
  if (echoed.length) {
    process.stdout.write(compositorLine('bare page through the echo', echoed));
    console.log(
      `    bare page, each picture through the echo: painted ${spread(echoed.map(share))} % of sent, ` +
        `send -> shown median ${spread(echoed.map((b) => median(b.painted)))} ms`,
    );
  }
  console.log(
    `    app against the bare page: painted ${spread(pairs(bare, (r, b) => share(r) / share(b)), 2)}x (goal >= 0.95), ` +
      `send -> painted ${spread(pairs(bare, (r, b) => median(r.painted) / median(b.painted)), 2)}x (goal <= 1.1), ` +
      `tap ${spread(pairs(bare, (r, b) => median(r.tapDelays) - median(b.tapDelays)))} ms later (goal <= 8)` +
      (echoed.length ? `; against it through the echo: send -> painted ${spread(pairs(echoed, (r, b) => median(r.painted) / median(b.painted)), 2)}x` : ''),
  );
  return { share: median(bare.map(share)), median: median(bare.map((b) => median(b.painted))) };
}

function report(p, runs, floors, tapIn, bare = [], echoed = []) {
  const kb = median(runs.map((r) => r.bytes)) / 1024;
  const share = runs.map((r) => (r.sent ? (100 * r.painted.length) / r.sent : NaN));
  const med = runs.map((r) => median(r.painted));
  const p95 = runs.map((r) => quantile(r.painted, 0.95));
  console.log(`  ${p.name} (${f1(kb)} KiB a picture, ${Math.ceil((kb * 1024) / 61_440)} piece(s)), ${runs.length} runs, min / median / max:`);
  console.log(`    painted, % of sent       ${pad(spread(share), 24)} sent ${spread(runs.map((r) => r.sent), 0)}`);
  console.log(`    send -> painted median   ${pad(spread(med), 24)} ms; p95 ${spread(p95)} ms`);
  console.log(`    counted by               ${countedBy(runs)}`);
  process.stdout.write(compositorLine('app', runs));
  if (floors) {
    const ratio = med.map((m) => m / floors.sum);
    console.log(`    / sum of floors (${f1(floors.sum)} ms)  ${spread(ratio, 2)}x`);
  }
  const traced = runs.filter((r) => r.trace.length);
  if (traced.length) {
    const figsOf = (list) => list.filter((b) => b.trace.length).map((b) => stageFigures(b.trace));
    const bareFigs = figsOf(bare);
    const echoFigs = figsOf(echoed);
    const heads = `${bareFigs.length ? pad('bare page', 24) : ''}${echoFigs.length ? 'through the echo' : ''}`;
    console.log(`    stage (median per run)        ${pad('min / median / max', 24)} ${pad('floor', 8)}${heads}`);
    const figs = traced.map((r) => stageFigures(r.trace));
    const column = (list, name) => (list.length ? pad(spread(list.map((x) => x[name])), 24) : '');
    for (const [name, , , floorKey] of STAGES) {
      const f = floorKey && floors ? f1(floors[floorKey]) : '';
      console.log(`      ${pad(name, 28)}${pad(spread(figs.map((x) => x[name])), 24)} ${pad(f, 8)}${column(bareFigs, name)}${column(echoFigs, name)}`);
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
      if (runs.some((r) => Number.isFinite(r.streamTapIn))) {
        console.log(`      dispatch -> touch end, swallowed before the page's handlers, while the stream runs: ${spread(runs.map((r) => r.streamTapIn))} ms`);
        console.log(`      dispatch -> pointerup of a mouse click held as long, while the stream runs: ${spread(runs.map((r) => r.mouseTapIn))} ms`);
      }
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
  const floor = bare.length ? reportBare(runs, bare, echoed) : null;
  return { share: median(share), median: median(med), bare: floor };
}

/** The runs of one build, paired run by run with the others' and the bare page's. */
function compare(apps, runs) {
  for (let k = 1; k < apps.length; k++) {
    for (const p of PHASES) {
      const pairs = (f) => runs[k][p.id].map((r, i) => f(r, runs[0][p.id][i]));
      const share = (r) => (r.sent ? r.painted.length / r.sent : NaN);
      console.log(
        `  ${apps[k].label} against ${apps[0].label}, ${p.name}: painted ${spread(pairs((a, b) => share(a) / share(b)), 2)}x, ` +
          `send -> painted ${spread(pairs((a, b) => median(a.painted) / median(b.painted)), 2)}x` +
          (p.taps ? `, tap ${spread(pairs((a, b) => median(a.tapDelays) - median(b.tapDelays)))} ms later` : ''),
      );
    }
  }
}

/**
 * One block of runs with `busy` cores kept busy: the floors, then each run streams every phase to
 * each build in turn and to the bare page, so that the builds' figures of a run are taken a few
 * seconds apart, on the same machine load.
 */
async function block(apps, agents, busy, bare) {
  const spin = busy ? startSpinners(busy) : null;
  try {
    console.log(`\n -- ${busy ? `${busy} cores kept busy` : 'machine as it is'} (load ${load()}) --`);
    const first = apps[0].page;
    const pictures = await phasePictures(first, agents);
    const floors = {};
    for (const p of PHASES) {
      floors[p.id] = await measureFloors(first, { pictures: pictures[p.id], codec: p.codec, echoUrl: ECHO_URL });
      const f = floors[p.id];
      console.log(
        `  floors ${pad(p.name, 24)} first piece ${f1(f.firstPiece)}, pieces ${f1(f.pieces)}, bridge ${f1(f.bridge)}, decode ${f1(f.decode)}, draw ${f1(f.draw)} (${f.way}), next frame ${f1(f.nextFrame)}; sum ${f1(f.sum)} ms`,
      );
      const ways = Object.entries(f.ways ?? {}).map(([w, v]) => `${w} ${f1(v.decode)} + ${f1(v.draw)}`);
      console.log(`         decode + draw each way: ${ways.join('; ')}`);
    }
    for (const a of apps) {
      console.log(`  ${a.label}:`);
      await mountToFirstPicture(a.page, agents);
      a.tapIn = await tapFloor(a.page);
      console.log(`  floor of a touch end's way into an idle page: ${f1(a.tapIn)} ms`);
    }
    const perPhase = () => Object.fromEntries(PHASES.map((p) => [p.id, []]));
    const runs = apps.map(perPhase);
    const bareRuns = perPhase();
    const echoRuns = perPhase();
    for (let i = 0; i < RUNS; i++) {
      // Each run starts with another build, so that none always runs first after the bare page.
      for (const k of apps.map((_, j) => (i + j) % apps.length)) {
        const a = apps[k];
        const agent = await session(a.page, agents, { frameTrace: [] });
        if (i === 0) console.log(`  ${a.label}: pictures drawn by ${await drawnBy(a.page)}`);
        for (const p of PHASES) {
          await switchTo(a.page, agent, p);
          const profile = process.env.BENCH_PROFILE === '1' && i === 0;
          runs[k][p.id].push(await measurePhase(a.page, agent, p, PHASE_MS, { taps: p.taps, profile }));
        }
        await leave(a.page);
        await agent.stop();
      }
      for (const p of bare ? PHASES : []) {
        await bare.switchTo(p);
        bareRuns[p.id].push(await bare.measure(p, PHASE_MS, { taps: p.taps, profile: process.env.BENCH_PROFILE === '1' && i === 0 }));
        echoRuns[p.id].push(await bare.measure(p, PHASE_MS, { echoUrl: ECHO_URL }));
      }
    }
    const out = apps.map(() => ({}));
    for (const [k, a] of apps.entries()) {
      console.log(`\n  === ${a.label}: ${a.path} ===`);
      for (const p of PHASES) out[k][p.id] = report(p, runs[k][p.id], floors[p.id], a.tapIn, bareRuns[p.id], echoRuns[p.id]);
    }
    compare(apps, runs);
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
// Every stream's pictures are rendered once and kept for the whole run (a loop rendered again while
// a phase runs would take the bench's cores).
const loopCache = mkdtempSync(join(tmpdir(), 'telvane-loops-'));
const agents = await startAgentControl({ loopCache });
const echo = await startEcho();
const apps = [];
let bare = null;
try {
  for (const b of BINARIES) {
    const app = await startApp({ args: [...WEBRTC_ARGS, ...BROWSER_ARGS], binary: b.path, connect: false });
    const a = { ...b, app, page: null };
    apps.push(a);
    a.page = await openCdpPage(app.debugPort, appOrigin);
    await signIn(a.page);
  }
  bare = BARE ? await startBare(apps[0].app, { loopCache }) : null;
  const figures = {};
  for (const busy of BUSY) figures[busy] = await block(apps, agents, busy, bare);
  for (const busy of BUSY.filter((x) => x && figures[0])) {
    for (const [k, a] of apps.entries()) {
      for (const id of ['j1080', 'p1080']) {
        const idle = figures[0][k][id];
        const z = figures[busy][k][id];
        if (!idle || !z) continue;
        const floor = z.bare ? `, ${f1(z.bare.share)} % on the bare page: ${(z.share / z.bare.share).toFixed(2)}x of its share (goal >= 0.8)` : '';
        console.log(`  ${a.label}, ${id} with ${busy} cores busy: ${f1(z.share)} % painted${floor}; median ${f1(z.median / idle.median)}x the idle figure`);
      }
    }
  }
  for (const a of apps) {
    console.log(`\n${a.label}:`);
    await audioSteadiness(a.page, agents).catch((e) => console.log(`Opus sound: no figures (${e.message})`));
  }
} finally {
  await bare?.stop();
  for (const a of apps) {
    a.page?.close();
    await a.app.stop();
  }
  await echo.close();
  agents.child.kill();
  service.child.kill();
  rmSync(loopCache, { recursive: true, force: true });
}

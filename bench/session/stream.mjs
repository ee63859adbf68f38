// One stream phase of a running control session: the agent streams one configuration, the page
// traces each picture's stages, and taps on the picture are timed to their INPT records at the
// agent. A build whose trace says which picture was painted (the picture worker reads the index
// band from the pixels it paints) is counted from that trace; an older build is counted by a
// sampler that copies the session canvas on animation frames, kept within a share of the page's
// main thread so that it does not starve the page it measures.
import { median, sleep } from './figures.mjs';
import { startProfile, startTrace, stopProfile, stopTrace } from './profile.mjs';
import { PICTURE_RECT, presentedIndices, startScreencast } from './screencast.mjs';

/** BENCH_SCREENCAST=1 also counts painted pictures from the frames the compositor presents (screencast.mjs). */
export const SCREENCAST = process.env.BENCH_SCREENCAST === '1';

/** Main-thread share the canvas-copy sampler may take (BENCH_SAMPLER_SHARE, default 0.05). */
const SAMPLER_SHARE = Number(process.env.BENCH_SAMPLER_SHARE ?? 0.05);
/** BENCH_COUNT=sampler counts by the sampler even where the trace could (to compare the two). */
const SAMPLER_ONLY = process.env.BENCH_COUNT === 'sampler';

/**
 * Starts the sampler in the page: each painted picture index with the time it was first seen. It
 * skips animation frames while its copies took more than `share` of the time since it started.
 */
export const SAMPLER = (share) => {
  const c = document.querySelector('[data-testid=session-canvas]');
  const copy = document.createElement('canvas');
  const g = copy.getContext('2d', { willReadFrequently: true });
  const seen = [];
  const cost = { copies: 0, skipped: 0, spentMs: 0, since: performance.now() };
  window.__benchSeen = seen;
  window.__benchSampler = cost;
  window.__benchStop = false;
  let last = -1;
  const tick = () => {
    if (window.__benchStop) return;
    requestAnimationFrame(tick);
    const t0 = performance.now();
    if (cost.spentMs > share * (t0 - cost.since)) {
      cost.skipped++;
      return;
    }
    const w = c.width;
    const h = c.height;
    if (w >= 16 && h >= 16) {
      const cells = 14;
      const cellW = Math.floor(w / cells);
      const bandH = Math.max(8, Math.floor(h / 10));
      const y = Math.floor((h - bandH + h) / 2);
      if (copy.width !== w) {
        copy.width = w;
        copy.height = 1;
      }
      g.drawImage(c, 0, y, w, 1, 0, 0, w, 1);
      const row = g.getImageData(0, 0, w, 1).data;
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
      cost.copies++;
    }
    cost.spentMs += performance.now() - t0;
  };
  requestAnimationFrame(tick);
};

/** Records, in the page, when touch ends are handled and when "ctrl" messages are sent (ms since the epoch). */
const TAP_PROBE = () => {
  if (window.__benchTapProbe) return;
  const probe = { ends: [], sends: [] };
  window.__benchTapProbe = probe;
  window.addEventListener('touchend', () => probe.ends.push(performance.timeOrigin + performance.now()), true);
  const send = RTCDataChannel.prototype.send;
  RTCDataChannel.prototype.send = function (data) {
    if (this.label === 'ctrl') probe.sends.push(performance.timeOrigin + performance.now());
    return send.call(this, data);
  };
};

/** The number of the newest entry of one of the agent's logs (0 when empty). */
const lastEntry = async (agent, name) => (await agent.log(name)).at(-1)?.n ?? 0;

/** The stream requests the page sent the agent after entry `from` of its signal log. */
const tunesSince = async (agent, from) =>
  (await agent.log('signals', from)).filter((e) => e.dir === 'in' && e.kind === 'webrtc-tune').map((e) => e.payload);

export const tuneFor = (p) =>
  p.codec === 'H264'
    ? { codec: 'H264', suggested_codec: 'H264', promote_h264: true, frameRate: p.fps, fps: p.fps, maxWidth: p.width, maxHeight: p.height, kbps: p.kbps }
    : { codec: 'Jpeg', suggested_codec: 'Jpeg', frameRate: p.fps, fps: p.fps, maxWidth: p.width, maxHeight: p.height, jpeg_quality: p.quality };

/** Asks for the phase's stream and waits until the agent sends it and the page paints it. */
export async function switchTo(page, agent, p) {
  const signalsFrom = await lastEntry(agent, 'signals');
  const scene = p.scene ?? 'pattern';
  await agent.scene?.(scene);
  const isPhase = (s) =>
    s && s.codec === p.codec && s.width === p.width && s.height === p.height && s.fps === p.fps && (p.codec !== 'Jpeg' || s.jpegQuality === p.quality) && (s.scene ?? 'pattern') === scene;
  const streamsPhase = (st) => isPhase(st.stream) && (!st.pendingStream || isPhase(st.pendingStream));
  const deadline = Date.now() + 120_000; // the first time, the agent renders the loop
  for (let attempt = 0; ; attempt++) {
    await page.evaluate((t) => window.__jointSession.sendTune(t), tuneFor(p));
    for (;;) {
      const st = await agent.state();
      if (streamsPhase(st)) break;
      if (Date.now() > deadline) {
        const tunes = await tunesSince(agent, signalsFrom);
        throw new Error(`the agent did not switch to ${p.name}: it streams ${JSON.stringify(st.stream)}, next ${JSON.stringify(st.pendingStream)}; the page asked ${JSON.stringify(tunes)}`);
      }
      await sleep(200);
    }
    await sleep(1500); // the new stream settles
    if (streamsPhase(await agent.state())) break;
    // The page asked for another stream meanwhile (a recovery after the switch): ask again.
    const tunes = await tunesSince(agent, signalsFrom);
    console.log(`    (the page asked for another stream while ${p.name} settled: ${JSON.stringify(tunes.at(-1))})`);
    if (attempt >= 3) throw new Error(`${p.name} did not stay`);
  }
}

/** How long a tap holds the picture, as a finger does (BENCH_TAP_HOLD_MS). */
export const TAP_HOLD_MS = Number(process.env.BENCH_TAP_HOLD_MS ?? 80);

/** Also times each tap phase's touch dispatch swallowed, and a mouse click (BENCH_TAP_WAYS=1). */
const TAP_WAYS = process.env.BENCH_TAP_WAYS === '1';

/** A tap held like a finger's; answers when its touch end was dispatched (ms since the epoch). */
export async function holdTap(page, x, y) {
  await page.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [{ x, y, id: 1 }] });
  await sleep(TAP_HOLD_MS);
  const at = Date.now();
  await page.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
  return at;
}

/**
 * The floor of a touch end's way into the page: dispatched over the same DevTools connection to
 * a page that does nothing else, until its listener runs (median ms of `n` taps). The taps are
 * swallowed, so nothing under them is clicked.
 */
export async function tapFloor(page, n = 8) {
  await page.evaluate(() => {
    const ends = [];
    const swallow = (e) => {
      e.preventDefault();
      e.stopPropagation();
      if (e.type === 'touchend') ends.push(performance.timeOrigin + performance.now());
    };
    for (const t of ['touchstart', 'touchend']) window.addEventListener(t, swallow, { capture: true, passive: false });
    window.__benchTapFloor = { ends, swallow };
  });
  const at = [];
  for (let i = 0; i < n; i++) {
    at.push(await holdTap(page, 40, 40));
    await sleep(100);
  }
  const ends = await page.evaluate(() => {
    const f = window.__benchTapFloor;
    for (const t of ['touchstart', 'touchend']) window.removeEventListener(t, f.swallow, { capture: true });
    delete window.__benchTapFloor;
    return f.ends;
  });
  return median(at.map((t) => (ends.find((e) => e >= t) ?? NaN) - t));
}

/**
 * A mouse click held like a tap on the picture (the page takes the mouse as one finger), dispatched
 * over DevTools: median ms from its release's dispatch to the page's pointerup (window capture).
 */
async function mouseTaps(page, n) {
  const box = await page.evaluate(() => {
    const ups = [];
    const up = () => ups.push(performance.timeOrigin + performance.now());
    window.addEventListener('pointerup', up, true);
    window.__benchMouseUps = { ups, up };
    const r = document.querySelector('[data-testid=session-canvas]').getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
  });
  const at = [];
  for (let i = 0; i < n; i++) {
    await page.send('Input.dispatchMouseEvent', { type: 'mousePressed', x: box.x, y: box.y, button: 'left', buttons: 1, clickCount: 1 });
    await sleep(TAP_HOLD_MS);
    at.push(Date.now());
    await page.send('Input.dispatchMouseEvent', { type: 'mouseReleased', x: box.x, y: box.y, button: 'left', buttons: 0, clickCount: 1 });
    await sleep(400);
  }
  const ups = await page.evaluate(() => {
    const m = window.__benchMouseUps;
    window.removeEventListener('pointerup', m.up, true);
    delete window.__benchMouseUps;
    return m.ups;
  });
  return median(at.map((t) => (ups.find((e) => e >= t) ?? NaN) - t));
}

/** Streams the phase for `ms`; answers what was sent, painted and traced, and the tap delays. */
export async function measurePhase(page, agent, p, ms, { taps = false, profile = false } = {}) {
  const sendsFrom = await lastEntry(agent, 'sends');
  const signalsFrom = await lastEntry(agent, 'signals');
  const framesFrom = await lastEntry(agent, 'frames');
  // The stream already ran a while (switchTo): its traced pictures tell whether the build reads
  // what it paints.
  const traced = await page.evaluate(() => {
    const h = window.__telvaneTestHooks;
    if (!h || !Array.isArray(h.frameTrace)) return false;
    const reads = h.frameTrace.some((t) => 'paintedIndex' in t);
    h.frameTrace.length = 0;
    return reads;
  }) && !SAMPLER_ONLY;
  if (!traced) await page.evaluate(SAMPLER, SAMPLER_SHARE);
  const cast = SCREENCAST ? await startScreencast(page) : null;
  const tracing = profile && process.env.BENCH_TRACE === '1';
  if (tracing) await startTrace(page);
  else if (profile) await startProfile(page);
  const t0 = Date.now();
  // The agent's backlog on "media", sampled while the phase runs.
  const backlog = [];
  const sampling = (async () => {
    while (Date.now() - t0 < ms - 250) {
      const b = (await agent.state()).mediaBacklog;
      if (b) backlog.push(b);
      await sleep(250);
    }
  })();
  const tapTimes = [];
  if (taps) {
    await page.evaluate(TAP_PROBE);
    const box = await page.evaluate(() => {
      const r = document.querySelector('[data-testid=session-canvas]').getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
    });
    while (Date.now() - t0 < ms - 700) {
      await sleep(700 - TAP_HOLD_MS);
      tapTimes.push(await holdTap(page, box.x, box.y));
    }
  }
  // BENCH_TAP_WAYS=1: the same touch dispatch swallowed before the page's own handlers run, and
  // a mouse click held as long (the page takes it as one finger), while the stream runs.
  const ways = taps && TAP_WAYS;
  const streamTapIn = ways ? await tapFloor(page, 6) : NaN;
  const mouseTapIn = ways ? await mouseTaps(page, 6) : NaN;
  await sleep(Math.max(0, ms - (Date.now() - t0)));
  await sampling;
  const t1 = Date.now();
  const castFrames = cast ? await cast.stop() : null;
  const profiled = tracing ? await stopTrace(page) : profile ? await stopProfile(page) : null;
  const { seen, sampler, trace, skipped } = await page.evaluate(() => {
    window.__benchStop = true;
    const h = window.__telvaneTestHooks;
    const c = window.__benchSampler;
    const sampler = c ? { ...c, ms: performance.now() - c.since } : null;
    return { seen: window.__benchSeen, sampler, trace: h?.frameTrace ?? [], skipped: h?.skipped ?? null };
  });
  const logged = await agent.log('sends', sendsFrom);
  if (process.env.BENCH_DEBUG) {
    // Pictures the agent sealed and could not send leave a gap in the sequence the page sees.
    const video = logged.filter((e) => e.tag === 'VIDE' && e.headerMs >= t0 && e.headerMs <= t1 - 300);
    const refused = video.filter((e) => !e.ok).map((e) => `${e.index}${e.key ? 'k' : ''}@${e.seq}`);
    const gaps = video.filter((e, i) => i > 0 && e.seq && video[i - 1].seq && BigInt(e.seq) !== BigInt(video[i - 1].seq) + 1n).map((e) => e.index);
    if (refused.length || gaps.length) console.log(`    [sends] refused ${refused.join(' ') || 'none'}; sequence gaps before ${gaps.join(' ') || 'none'}`);
  }
  const sent = logged.filter((e) => e.ok && e.tag === 'VIDE' && e.headerMs >= t0 && e.headerMs <= t1 - 300);
  const sends = sent.filter((e) => e.codec === p.codec && e.width === p.width && e.height === p.height);
  const phaseBytes = sends.length ? sends.reduce((a, e) => a + e.bytes, 0) / sends.length : 0;
  const painted = traced ? paintedByTrace(sends, trace) : paintedBySampler(sends, seen);
  const tapDelays = [];
  const tapStages = [];
  if (taps) {
    const frames = (await agent.log('frames', framesFrom)).filter((f) => f.tag === 'INPT' && f.parsed?.value && 'MouseDown' in f.parsed.value);
    const probe = await page.evaluate(() => window.__benchTapProbe);
    for (const t of tapTimes) {
      const f = frames.find((x) => x.at >= t);
      if (!f) continue;
      tapDelays.push(f.at - t);
      // The page's side of the tap: its touch end handled, then the last "ctrl" send before the record.
      const end = probe.ends.find((x) => x >= t && x <= f.at);
      const press = probe.sends.filter((x) => x <= f.at).at(-1);
      if (end != null && press != null && press >= end) tapStages.push({ toTouchEnd: end - t, toSend: press - end, toAgent: f.at - press, inPage: f.at - end });
      if (process.env.BENCH_DEBUG && end != null) {
        const rel = (xs) => xs.filter((x) => x >= end && x <= f.at).map((x) => (x - end).toFixed(1)).join(' ');
        console.log(`    [tap] after touch end: "ctrl" sends ${rel(probe.sends)}; record ${(f.at - end).toFixed(1)} ms`);
      }
    }
  }
  const tunes = await tunesSince(agent, signalsFrom);
  const compositor = castFrames ? await compositorCount(page, '[data-testid=session-canvas]', p, sends, castFrames) : null;
  if (process.env.BENCH_DEBUG && compositor && traced) unseenByCompositor(sends, trace, compositor.painted.matched);
  const byHeader = new Set(sends.map((e) => e.headerMs));
  return {
    sent: sent.length,
    otherSends: sent.length - sends.length,
    bytes: phaseBytes,
    painted,
    trace: trace.filter((t) => byHeader.has(t.ptsMs)),
    tapDelays,
    tapStages,
    streamTapIn,
    mouseTapIn,
    tunes,
    backlog,
    skipped,
    profiled,
    countedBy: traced ? 'trace' : 'sampler',
    sampler,
    wrongIndex: traced ? painted.wrong : 0,
    compositor,
    overdrawn: overdrawn(trace.filter((t) => byHeader.has(t.ptsMs))),
  };
}

/**
 * Send -> presented of the sent pictures the screencast's frames show (the picture of `p` drawn
 * in the element `selector`), with what the reader saw: frames a second, frames without a band.
 */
export async function compositorCount(page, selector, p, sends, cast) {
  const rect = await page.evaluate(PICTURE_RECT, [selector, p.width, p.height]);
  const { seen, unread } = await presentedIndices(cast, rect);
  return { painted: paintedBySampler(sends, seen), frames: cast.frames.length, ms: cast.ms, unread };
}

/**
 * The pictures the page traced as shown that the compositor's frames never showed: how far each
 * was drawn after the picture before it, and whether the next one was drawn before the same
 * animation frame (two drawings in one frame).
 */
export function unseenByCompositor(sends, trace, matched) {
  const byPts = new Map(trace.filter((t) => t.presentedAt > 0).map((t) => [t.ptsMs, t]));
  const shown = sends.filter((e) => byPts.has(e.headerMs));
  const rows = [];
  for (const [i, e] of shown.entries()) {
    if (matched.has(e.headerMs)) continue;
    const t = byPts.get(e.headerMs);
    const prev = byPts.get(shown[i - 1]?.headerMs);
    const next = byPts.get(shown[i + 1]?.headerMs);
    const sameFrame = next && Math.abs(next.presentedAt - t.presentedAt) < 1;
    rows.push(`${e.index}: drawn ${prev ? (t.drawnAt - prev.drawnAt).toFixed(1) : '?'} ms after the one before, next drawn ${next ? (next.drawnAt - t.drawnAt).toFixed(1) : '?'} ms after${sameFrame ? ', same frame as the next' : ''}`);
  }
  console.log(`    [compositor] ${rows.length} traced as shown, not in its frames: ${rows.join('; ') || 'none'}`);
}

/**
 * How many of the pictures a page traced as shown had the next picture drawn over them before the
 * animation frame that told so: no frame can have shown them.
 */
export function overdrawn(trace) {
  const drawn = trace.filter((t) => t.drawnAt > 0).map((t) => t.drawnAt).sort((a, b) => a - b);
  return trace.filter((t) => t.presentedAt > 0 && t.drawnAt > 0 && drawn.some((d) => d > t.drawnAt && d < t.presentedAt)).length;
}

/** Send -> shown of each sent picture the page traced as shown with the index it was sent with. */
function paintedByTrace(sends, trace) {
  const shown = new Map(trace.filter((t) => t.presentedAt > 0).map((t) => [t.ptsMs, t]));
  const out = [];
  out.wrong = 0;
  for (const e of sends) {
    const t = shown.get(e.headerMs);
    if (!t) continue;
    if (t.paintedIndex === e.index) out.push(t.presentedAt - e.headerMs);
    else out.wrong++;
  }
  if (process.env.BENCH_DEBUG && (out.wrong || out.length < 0.99 * sends.length)) {
    // Each sent picture as index (k: a key picture) : the index shown for it, or how far it came
    // when not shown ("w" drawn, "d" decoded, "o" opened), "-" when never opened.
    const traced = new Map(trace.map((t) => [t.ptsMs, t]));
    const reached = (t) => (!t ? '-' : t.drawnAt ? 'w' : t.decodedAt ? 'd' : 'o');
    const seq = sends.map((e) => `${e.index}${e.key ? 'k' : ''}:${shown.get(e.headerMs)?.paintedIndex ?? reached(traced.get(e.headerMs))}`);
    console.log(`    [pictures] ${seq.join(' ')}`);
  }
  return out;
}

/** Send -> first seen of each picture index the sampler saw, matched to the latest send before. */
export function paintedBySampler(sends, seen) {
  const out = [];
  const used = new Set();
  for (const s of seen ?? []) {
    let best = null;
    for (const e of sends) if (e.index === s.index && e.headerMs <= s.at && (!best || e.headerMs > best.headerMs)) best = e;
    if (best && !used.has(best.headerMs) && s.at - best.headerMs < 2000) {
      used.add(best.headerMs);
      out.push(s.at - best.headerMs);
    }
  }
  out.matched = used;
  return out;
}

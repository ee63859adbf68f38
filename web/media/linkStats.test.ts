import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createStore } from 'zustand/vanilla';
import { LinkStats, LINK_STATS_EVERY_MS, type PeerLinkFigures } from './linkStats';
import { initialLinkState, setStreamStats, type LinkState } from './linkStore';
import { linkBadgeLabel, type LinkFigures } from './linkScore';
import { figuresFromReport, type ReportMemory } from '../session/linkReport';

const peer = (o: Partial<PeerLinkFigures> = {}): PeerLinkFigures => ({ rtt: 0, packetsLost: 0, jitter: 0, downlinkBps: 0, availableInBps: 0, ...o });

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

function setup(answers: Array<PeerLinkFigures | null | Error>) {
  const store = createStore<LinkState>(initialLinkState);
  let underruns = 0;
  const seen: LinkFigures[] = [];
  const calls = { n: 0 };
  const stats = new LinkStats({
    store,
    getStats: async () => {
      const a = answers[Math.min(calls.n++, answers.length - 1)];
      if (a instanceof Error) throw a;
      return a;
    },
    underrunCount: () => underruns,
    onFigures: (f) => seen.push(f),
  });
  return { store, stats, seen, calls, addUnderruns: (n: number) => (underruns += n) };
}

describe('link statistics loop', () => {
  it('samples every 2 s while running and keeps its score state across a stop', async () => {
    const { stats, store, seen, calls } = setup([peer({ rtt: 35 })]);
    stats.start();
    stats.start();
    await vi.advanceTimersByTimeAsync(LINK_STATS_EVERY_MS);
    expect(store.getState().figures).toMatchObject({ rtt: 35, score: 89, label: '未知' });
    stats.stop();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(calls.n).toBe(1);
    stats.start();
    await vi.advanceTimersByTimeAsync(LINK_STATS_EVERY_MS);
    expect(store.getState().figures.label).toBe('极佳');
    expect(seen).toHaveLength(2);
    stats.stop();
  });

  it('a tick without statistics, or with an error, changes nothing', async () => {
    const { stats, store, seen } = setup([null, new Error('closed')]);
    await stats.tick();
    await stats.tick();
    expect(store.getState().figures).toEqual(initialLinkState().figures);
    expect(seen).toEqual([]);
    expect(stats.scoreState.samples).toBe(0);
  });

  it('counts audio underruns between ticks; five of them take the whole underrun part', async () => {
    const { stats, store, addUnderruns } = setup([peer()]);
    addUnderruns(2);
    await stats.tick();
    expect(store.getState().figures.score).toBe(85 - 6);
    addUnderruns(5);
    await stats.tick();
    expect(store.getState().figures.score).toBe(85 - 8);
    await stats.tick();
    expect(store.getState().figures.score).toBe(85);
  });

  it('scores the available incoming rate when nothing was received, but shows only the receive rate', async () => {
    const { stats, store } = setup([peer({ availableInBps: 20_000_000 }), peer({ downlinkBps: 800_000, availableInBps: 20_000_000 })]);
    await stats.tick();
    expect(store.getState().figures).toMatchObject({ downlinkBps: 0, score: 85 + 3 });
    await stats.tick();
    expect(store.getState().figures).toMatchObject({ downlinkBps: 800_000, score: 85 - 4 });
  });

  it('the figures carry the sound frames the peer link dropped', async () => {
    const { stats, store } = setup([peer({ soundDropped: 3 }), peer({ soundDropped: 7 })]);
    await stats.tick();
    expect(store.getState().figures.soundDropped).toBe(3);
    await stats.tick();
    expect(store.getState().figures.soundDropped).toBe(7);
  });

  it('does not start a sample while one is waiting for the peer', async () => {
    const store = createStore<LinkState>(initialLinkState);
    let release!: (v: PeerLinkFigures) => void;
    let asked = 0;
    const stats = new LinkStats({ store, getStats: () => { asked++; return new Promise((r) => (release = r)); } });
    const first = stats.tick();
    await stats.tick();
    release(peer({ rtt: 20 }));
    await first;
    expect(asked).toBe(1);
    expect(store.getState().figures.rtt).toBe(20);
  });

  it('drops a sample whose statistics arrive after the loop was stopped', async () => {
    const store = createStore<LinkState>(initialLinkState);
    let release!: (v: PeerLinkFigures) => void;
    const seen: LinkFigures[] = [];
    const stats = new LinkStats({ store, getStats: () => new Promise((r) => (release = r)), onFigures: (f) => seen.push(f) });
    const late = stats.tick();
    stats.stop();
    release(peer({ rtt: 20 }));
    await late;
    expect(store.getState().figures).toEqual(initialLinkState().figures);
    expect(seen).toEqual([]);
    expect(stats.scoreState.samples).toBe(0);
  });

  it('keeps the agent\'s last stream-stats record', () => {
    const store = createStore<LinkState>(initialLinkState);
    setStreamStats({ fps: 30, width: 1280, height: 720 }, store);
    expect(store.getState().streamStats).toMatchObject({ fps: 30, width: 1280, height: 720, kbps: 0 });
  });
});

describe('the score of a data-channel link, from what its reports measure', () => {
  /** A report as the browser gives one for a link of data channels only: no RTP streams. */
  const report = (rttS: number, bytes: number) =>
    new Map<string, Record<string, unknown>>([
      ['p', { id: 'p', type: 'candidate-pair', state: 'succeeded', nominated: true, currentRoundTripTime: rttS }],
      ['t', { id: 't', type: 'transport', selectedCandidatePairId: 'p', bytesReceived: bytes }],
      ['dc', { id: 'dc', type: 'data-channel', label: 'media', bytesReceived: bytes }],
    ]) as unknown as RTCStatsReport;

  it.each([
    // round trip s, pictures lost per 2 s, bytes per 2 s → label, badge over a picture
    ['a poor link', 0.45, 40, 20_000, '很差', '很差'],
    ['a weak link', 0.2, 10, 200_000, '较差', '较差'],
    ['a good link', 0.02, 0, 6_000_000, '极佳', null],
  ] as const)('%s', async (_name, rttS, lostPerTick, bytesPerTick, label, badge) => {
    const memory: ReportMemory = { lost: null, bytes: null };
    const pictures = { lost: 0, seen: 0 };
    let n = 0;
    const store = createStore<LinkState>(initialLinkState);
    const stats = new LinkStats({
      store,
      getStats: () => {
        n++;
        pictures.lost += lostPerTick;
        pictures.seen += 60;
        return figuresFromReport(report(rttS, n * bytesPerTick), memory, n * LINK_STATS_EVERY_MS, pictures);
      },
    });
    for (let i = 0; i < 3; i++) await stats.tick();
    const f = store.getState().figures;
    expect(f.label).toBe(label);
    expect(f.rtt).toBeCloseTo(rttS * 1000, 0);
    expect(f.downlinkBps).toBe((bytesPerTick * 8) / 2);
    expect(f.lossMeasured).toBe(true);
    expect(linkBadgeLabel(f.label, true)).toBe(badge);
  });
});

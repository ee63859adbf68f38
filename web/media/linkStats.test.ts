import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createStore } from 'zustand/vanilla';
import { LinkStats, LINK_STATS_EVERY_MS, type PeerLinkFigures } from './linkStats';
import { initialLinkState, setStreamStats, type LinkState } from './linkStore';
import type { LinkFigures } from './linkScore';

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

import { describe, expect, it } from 'vitest';
import { initialScoreState, linkBadgeLabel, linkFiguresFrom, scoreLabel, scoreLink, updateNetworkScore, type LinkSample } from './linkScore';

const sample = (o: Partial<LinkSample> = {}): LinkSample => ({ rtt: 0, loss: 0, jitter: 0, downlinkBps: 0, underruns: 0, ...o });

describe('network score', () => {
  it.each([
    // round-trip time
    [{ rtt: 34 }, 36 + 28 + 14 + 7 + 8],
    [{ rtt: 35 }, 32 + 28 + 14 + 7 + 8],
    [{ rtt: 99 }, 26 + 57],
    [{ rtt: 159 }, 18 + 57],
    [{ rtt: 249 }, 12 + 57],
    [{ rtt: 399 }, 6 + 57],
    [{ rtt: 400 }, 2 + 57],
    // loss
    [{ loss: 2 }, 28 + 24 + 29],
    [{ loss: 6 }, 28 + 18 + 29],
    [{ loss: 12 }, 28 + 10 + 29],
    [{ loss: 24 }, 28 + 5 + 29],
    [{ loss: 25 }, 28 + 1 + 29],
    // jitter
    [{ jitter: 14.9 }, 85 - 14 + 18],
    [{ jitter: 29 }, 85],
    [{ jitter: 49 }, 85 - 4],
    [{ jitter: 79 }, 85 - 9],
    [{ jitter: 80 }, 85 - 12],
    // downlink
    [{ downlinkBps: 12_000_001 }, 85 + 3],
    [{ downlinkBps: 12_000_000 }, 85 + 2],
    [{ downlinkBps: 3_000_000 }, 85 - 2],
    [{ downlinkBps: 1_500_000 }, 85 - 4],
    [{ downlinkBps: 500_000 }, 85 - 5],
    [{ downlinkBps: 1 }, 85 - 5],
    // underruns
    [{ underruns: 1 }, 85 - 3],
    [{ underruns: 3 }, 85 - 6],
    [{ underruns: 5 }, 85 - 8],
    // extremes
    [{}, 85],
    [{ rtt: 10, jitter: 5, downlinkBps: 20_000_000 }, 100],
    [{ rtt: 900, loss: 99, jitter: 300, downlinkBps: 100, underruns: 9 }, 2 + 1 + 2 + 2 + 0],
  ])('%j scores %i', (figures, score) => {
    expect(scoreLink(sample(figures))).toBe(score);
  });

  it.each([
    [100, 1, '未知'],
    [85, 2, '极佳'],
    [84, 2, '良好'],
    [70, 5, '良好'],
    [69, 5, '一般'],
    [50, 5, '一般'],
    [49, 5, '较差'],
    [30, 5, '较差'],
    [29, 5, '很差'],
  ])('score %i after %i samples is %s', (score, n, label) => {
    expect(scoreLabel(score, n)).toBe(label);
  });
});

describe('smoothing', () => {
  it('the first 35 ms sample scores 89 and stays unlabelled; the second is labelled', () => {
    const s1 = updateNetworkScore(initialScoreState(), sample({ rtt: 35 }));
    expect(s1).toMatchObject({ rtt: 35, score: 89, label: '未知', samples: 1 });
    const s2 = updateNetworkScore(s1, sample({ rtt: 35 }));
    expect(s2).toMatchObject({ rtt: 35, score: 89, label: '极佳', samples: 2 });
  });

  it('weighs round-trip time, jitter and loss, and keeps values a sample lacks', () => {
    let s = updateNetworkScore(initialScoreState(), sample({ rtt: 100, jitter: 10, loss: 10 }));
    s = updateNetworkScore(s, sample({ rtt: 200, jitter: 20, loss: 0 }));
    expect(s.rtt).toBeCloseTo(100 * 0.72 + 200 * 0.28);
    expect(s.jitter).toBeCloseTo(10 * 0.7 + 20 * 0.3);
    expect(s.loss).toBe(5); // round(4.5), half up
    const kept = updateNetworkScore(s, sample({ rtt: 0, jitter: -1, loss: 0 }));
    expect([kept.rtt, kept.jitter]).toEqual([s.rtt, s.jitter]);
  });

  it.each([
    [10, 0, 5],
    [30, 0, 14],
    [50, 0, 23],
    [3, 0, 1],
    [13, 2, 7],
  ])('smoothed loss after %i then %i is %i (half up)', (first, second, loss) => {
    const s1 = updateNetworkScore(initialScoreState(), sample({ loss: first }));
    expect(updateNetworkScore(s1, sample({ loss: second })).loss).toBe(loss);
  });

  it('a link that never reports a round-trip time keeps it unknown', () => {
    let s = initialScoreState();
    for (let i = 0; i < 3; i++) s = updateNetworkScore(s, sample());
    const f = linkFiguresFrom(s, sample(), 0);
    expect(f).toEqual({ rtt: 0, packetsLost: 0, jitter: 0, downlinkBps: 0, score: 85, label: '极佳', soundDropped: 0, lossMeasured: false });
  });

  it('figures take the sample\'s round-trip time while nothing is smoothed, and only the receive rate as downlink', () => {
    const s = { ...initialScoreState(), samples: 1 };
    expect(linkFiguresFrom(s, sample({ rtt: 42, jitter: 3, downlinkBps: 9e6 }), 0)).toMatchObject({ rtt: 42, jitter: 3, downlinkBps: 0 });
  });

  it('shows the header badge only for a poor link over a picture', () => {
    expect(linkBadgeLabel('较差', true)).toBe('较差');
    expect(linkBadgeLabel('很差', true)).toBe('很差');
    expect(linkBadgeLabel('很差', false)).toBeNull();
    expect(linkBadgeLabel('一般', true)).toBeNull();
  });
});

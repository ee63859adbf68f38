// Link figures from WebRTC statistics: smoothing, the network score (0 … 100) and its label.

export interface LinkSample {
  /** Round-trip time, ms (≤ 0: none). */
  rtt: number;
  /** Packets lost since the previous sample. */
  loss: number;
  /** Jitter, ms (≤ 0: none). */
  jitter: number;
  /** Receive rate, else the available incoming bit rate, else 0 (bit/s). */
  downlinkBps: number;
  /** Audio underruns since the previous sample. */
  underruns: number;
}

export interface ScoreState {
  rtt: number;
  jitter: number;
  loss: number;
  score: number;
  label: string;
  samples: number;
}

export interface LinkFigures {
  rtt: number;
  packetsLost: number;
  jitter: number;
  downlinkBps: number;
  score: number;
  label: string;
  /** Loss is measured (pictures arrived on "media"); else its figure shows "—". */
  lossMeasured: boolean;
  /** Microphone frames dropped so far, the channels being full. */
  soundDropped: number;
}

export const UNKNOWN_LABEL = '未知';
export const RTT_WEIGHT = 0.28;
export const JITTER_WEIGHT = 0.3;
export const LOSS_WEIGHT = 0.55;
/** Written out: 1 − 0.55 is 0.44999…, which rounds 13.5 down. */
const LOSS_OLD_WEIGHT = 0.45;

export const initialScoreState = (): ScoreState => ({ rtt: 0, jitter: 0, loss: 0, score: 70, label: UNKNOWN_LABEL, samples: 0 });
export const initialLinkFigures = (): LinkFigures => ({
  rtt: 0,
  packetsLost: 0,
  jitter: 0,
  downlinkBps: 0,
  score: 70,
  label: UNKNOWN_LABEL,
  lossMeasured: false,
  soundDropped: 0,
});

function rttPart(ms: number): number {
  if (!(ms > 0)) return 28;
  if (ms < 35) return 36;
  if (ms < 60) return 32;
  if (ms < 100) return 26;
  if (ms < 160) return 18;
  if (ms < 250) return 12;
  if (ms < 400) return 6;
  return 2;
}

function lossPart(n: number): number {
  if (!(n > 0)) return 28;
  if (n <= 2) return 24;
  if (n <= 6) return 18;
  if (n <= 12) return 10;
  if (n <= 24) return 5;
  return 1;
}

function jitterPart(ms: number): number {
  if (!(ms > 0)) return 14;
  if (ms < 15) return 18;
  if (ms < 30) return 14;
  if (ms < 50) return 10;
  if (ms < 80) return 5;
  return 2;
}

function downlinkPart(bps: number): number {
  if (bps > 12_000_000) return 10;
  if (bps > 6_000_000) return 9;
  if (bps > 3_000_000) return 7;
  if (bps > 1_500_000) return 5;
  if (bps > 500_000) return 3;
  if (bps > 0) return 2;
  return 7;
}

function underrunPart(n: number): number {
  if (!(n > 0)) return 8;
  if (n === 1) return 5;
  if (n <= 3) return 2;
  return 0;
}

export function scoreLink(f: LinkSample): number {
  const sum = rttPart(f.rtt) + lossPart(f.loss) + jitterPart(f.jitter) + downlinkPart(f.downlinkBps) + underrunPart(f.underruns);
  return Math.min(100, Math.max(0, sum));
}

export function scoreLabel(score: number, samples: number): string {
  if (samples < 2) return UNKNOWN_LABEL;
  if (score >= 85) return '极佳';
  if (score >= 70) return '良好';
  if (score >= 50) return '一般';
  if (score >= 30) return '较差';
  return '很差';
}

const smoothed = (old: number, next: number, weight: number): number => {
  if (!(next > 0)) return old;
  return old === 0 ? next : old * (1 - weight) + next * weight;
};

export function updateNetworkScore(state: ScoreState, sample: LinkSample): ScoreState {
  const rtt = smoothed(state.rtt, sample.rtt, RTT_WEIGHT);
  const jitter = smoothed(state.jitter, sample.jitter, JITTER_WEIGHT);
  const lossIn = Math.max(0, sample.loss || 0);
  const loss = state.samples === 0 ? lossIn : Math.round(state.loss * LOSS_OLD_WEIGHT + lossIn * LOSS_WEIGHT);
  const score = scoreLink({ rtt, loss, jitter, downlinkBps: sample.downlinkBps, underruns: sample.underruns });
  const samples = state.samples + 1;
  return { rtt, jitter, loss, score, label: scoreLabel(score, samples), samples };
}

/** What the session shows and other Parts read after a sample. */
export function linkFiguresFrom(state: ScoreState, sample: LinkSample, receiveBps: number, soundDropped = 0, lossMeasured = false): LinkFigures {
  return {
    rtt: state.rtt || sample.rtt,
    packetsLost: state.loss,
    jitter: state.jitter || sample.jitter,
    downlinkBps: receiveBps > 0 ? receiveBps : 0,
    score: state.score,
    label: state.label,
    soundDropped,
    lossMeasured,
  };
}

/** The header badge: the label while a picture shows and the link is poor, else null. */
export const linkBadgeLabel = (label: string, hasVideo: boolean): string | null =>
  hasVideo && (label === '较差' || label === '很差') ? label : null;

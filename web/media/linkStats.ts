// The link statistics loop of one session screen: every 2 s while "ctrl" is open it reads the
// peer's figures, smooths them, scores the link and hands the figures on. Its score state lives
// as long as the screen, across channel reopenings.
import { initialScoreState, linkFiguresFrom, updateNetworkScore, type LinkFigures, type LinkSample, type ScoreState } from './linkScore';
import { linkStore, resetLinkStore, type LinkStore } from './linkStore';

export const LINK_STATS_EVERY_MS = 2_000;

/** What the peer link answers from one statistics report (none on failure). */
export interface PeerLinkFigures {
  rtt: number;
  packetsLost: number;
  packetsLostTotal?: number;
  jitter: number;
  downlinkBps: number;
  availableInBps: number;
  soundDropped?: number;
  lossMeasured?: boolean;
}

export interface LinkStatsOptions {
  getStats: () => Promise<PeerLinkFigures | null | undefined> | PeerLinkFigures | null | undefined;
  /** The audio player's underrun count so far. */
  underrunCount?: () => number;
  /** After each sample, with the figures (their `rtt` drives input and audio timing). */
  onFigures?: (figures: LinkFigures, sample: LinkSample) => void;
  store?: LinkStore;
}

export class LinkStats {
  private state: ScoreState = initialScoreState();
  private lastUnderruns = 0;
  private timer: ReturnType<typeof setInterval> | null = null;
  private busy = false;
  /** Bumped by `stop`: a sample still waiting then is dropped. */
  private run = 0;
  private readonly store: LinkStore;

  constructor(private readonly opts: LinkStatsOptions) {
    this.store = opts.store ?? linkStore;
    resetLinkStore(this.store);
  }

  get running(): boolean {
    return this.timer !== null;
  }

  get scoreState(): ScoreState {
    return this.state;
  }

  /** Starts (or keeps) the loop; call when "ctrl" opens. */
  start(): void {
    if (!this.timer) this.timer = setInterval(() => void this.tick(), LINK_STATS_EVERY_MS);
  }

  /** Stops the loop; the figures stay. Call when "ctrl" closes and on unmount. */
  stop(): void {
    if (this.timer) clearInterval(this.timer);
    this.timer = null;
    this.run++;
  }

  /** One sample; skipped while the previous one is still waiting for its statistics. */
  async tick(): Promise<void> {
    if (this.busy) return;
    this.busy = true;
    const run = this.run;
    let peer: PeerLinkFigures | null | undefined;
    try {
      peer = await this.opts.getStats();
    } catch {
      peer = null;
    } finally {
      this.busy = false;
    }
    // the loop was stopped meanwhile (channel closed, screen gone)
    if (!peer || run !== this.run) return;
    const count = this.opts.underrunCount?.() ?? 0;
    const underruns = Math.max(0, count - this.lastUnderruns);
    this.lastUnderruns = count;
    const receive = positive(peer.downlinkBps);
    const sample: LinkSample = {
      rtt: positive(peer.rtt),
      loss: positive(peer.packetsLost),
      jitter: positive(peer.jitter),
      downlinkBps: receive || positive(peer.availableInBps),
      underruns,
    };
    this.state = updateNetworkScore(this.state, sample);
    const figures = linkFiguresFrom(this.state, sample, receive, positive(peer.soundDropped), peer.lossMeasured === true);
    this.store.setState({ figures });
    try {
      this.opts.onFigures?.(figures, sample);
    } catch {
      // a listener's failure does not stop the loop
    }
  }
}

const positive = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) && v > 0 ? v : 0);

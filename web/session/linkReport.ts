// The link figures of one WebRTC statistics report. The link carries everything on data channels,
// so there are no RTP streams to read loss and jitter from: the round trip comes from the candidate
// pair in use, the receive rate from the transport's (else the data channels') byte counts, and the
// loss from the pictures missing on "media" (`PictureLoss`). RTP figures are still taken where a
// report has them.

export interface LinkFigures {
  /** Round trip of the pair in use, ms (0: not measured). */
  rtt: number;
  /** Lost since the previous report. */
  packetsLost: number;
  packetsLostTotal: number;
  /** ms (0: not measured). */
  jitter: number;
  /** Receive rate, bit/s (0: not measured yet). */
  downlinkBps: number;
  availableInBps: number;
  /** Whether loss is measured at all (pictures arrived on "media", or RTP streams report it). */
  lossMeasured: boolean;
  /** Sound frames dropped so far: "media" refused them and "ctrl" held too much. */
  soundDropped: number;
}

/** What one report measures (the sound count is the link's own). */
export type ReportFigures = Omit<LinkFigures, 'soundDropped'>;

/** What the next report is measured against. */
export interface ReportMemory {
  lost: number | null;
  bytes: { bytes: number; at: number } | null;
}

type Stat = Record<string, unknown> & { type: string; id?: string };

const num = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);

/** Round trip of a pair in ms: its current value, else its average so far; 0 when none. */
function pairRtt(p: Stat): number {
  const current = num(p.currentRoundTripTime);
  if (current !== null && current > 0) return current * 1000;
  const total = num(p.totalRoundTripTime);
  const answers = num(p.responsesReceived);
  if (total !== null && total > 0 && answers !== null && answers > 0) return (total / answers) * 1000;
  return 0;
}

export function figuresFromReport(
  report: RTCStatsReport,
  memory: ReportMemory,
  nowMs: number,
  pictures: { lost: number; seen: number },
): ReportFigures {
  const pairs = new Map<string, Stat>();
  const selected: string[] = [];
  let transportBytes: number | null = null;
  let channelBytes: number | null = null;
  let rtpBytes: number | null = null;
  let rtpLost = 0;
  let rtpSeen = false;
  let jitter = 0;
  report.forEach((s: Stat, key: string) => {
    if (s.type === 'candidate-pair') pairs.set(String(s.id ?? key), s);
    else if (s.type === 'transport') {
      if (s.selectedCandidatePairId) selected.push(String(s.selectedCandidatePairId));
      const b = num(s.bytesReceived);
      if (b !== null) transportBytes = (transportBytes ?? 0) + b;
    } else if (s.type === 'data-channel') {
      const b = num(s.bytesReceived);
      if (b !== null) channelBytes = (channelBytes ?? 0) + b;
    } else if (s.type === 'inbound-rtp' && (s.kind === 'video' || s.kind == null)) {
      rtpSeen = true;
      rtpLost += num(s.packetsLost) ?? 0;
      jitter = Math.max(jitter, (num(s.jitter) ?? 0) * 1000);
      rtpBytes = (rtpBytes ?? 0) + (num(s.bytesReceived) ?? 0);
    }
  });

  // The pair in use: the transport's selected one, else the nominated succeeded one, else any succeeded.
  let inUse: Stat | null = null;
  for (const id of selected) inUse ??= pairs.get(id) ?? null;
  let rtt = inUse ? pairRtt(inUse) : 0;
  let rttNominated = false;
  let availableInBps = 0;
  for (const p of pairs.values()) {
    if (p.state !== 'succeeded') continue;
    const a = num(p.availableIncomingBitrate) ?? 0;
    if (a > availableInBps) availableInBps = a;
    if (inUse) continue;
    const r = pairRtt(p);
    if (r > 0 && (!rtt || (p.nominated === true && !rttNominated))) {
      rtt = r;
      rttNominated = p.nominated === true;
    }
  }
  if (inUse) availableInBps = num(inUse.availableIncomingBitrate) ?? availableInBps;

  const lostTotal = rtpLost + pictures.lost;
  const packetsLost = memory.lost === null ? 0 : Math.max(0, lostTotal - memory.lost);
  memory.lost = lostTotal;

  const bytes = transportBytes ?? channelBytes ?? rtpBytes ?? (inUse ? num(inUse.bytesReceived) : null);
  let downlinkBps = 0;
  const prev = memory.bytes;
  if (bytes !== null) {
    if (prev && bytes >= prev.bytes) {
      const secs = (nowMs - prev.at) / 1000;
      if (secs > 0.3) downlinkBps = ((bytes - prev.bytes) * 8) / secs;
    }
    memory.bytes = { bytes, at: nowMs };
  }

  return { rtt, packetsLost, packetsLostTotal: lostTotal, jitter, downlinkBps, availableInBps, lossMeasured: rtpSeen || pictures.seen > 0 };
}

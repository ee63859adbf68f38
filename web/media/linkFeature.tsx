// The link feature of the session screen: link statistics while "ctrl" is open, the agent's
// "stream-stats", the header badge of a poor link and the network panel.
import { useEffect, useLayoutEffect, useState } from 'react';
import { useForceRelayPref } from '../shared/settings/relayPref';
import { defineSessionFeature } from '../session/feature';
import { useSession, useSessionState, useSignalHandler } from '../session/sessionContext';
import { linkBadgeLabel } from './linkScore';
import { LinkStats } from './linkStats';
import { setStreamStats, useLinkState } from './linkStore';
import { NetworkPanel } from './NetworkPanel';
import { relaySwitchToast } from './networkPanelText';
import { streamHudText } from './streamHud';

const count = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

function LinkHost() {
  const s = useSession();
  useLayoutEffect(() => {
    const stats = new LinkStats({
      getStats: () => s.link.peer?.getStats() ?? null,
      underrunCount: () => count(s.audioRef.current?.underruns),
      onFigures: (f) => s.call('applyLinkRtt', f.rtt),
    });
    const follow = (open: boolean) => (open ? stats.start() : stats.stop());
    follow(s.store.getState().chState === 'open');
    const unsubscribe = s.store.subscribe((st, prev) => {
      if (st.chState !== prev.chState) follow(st.chState === 'open');
    });
    return () => {
      unsubscribe();
      stats.stop();
    };
  }, [s]);
  useSignalHandler('stream-stats', (m) => s.setStreamStats(setStreamStats(m.payload) as unknown as Record<string, unknown>));
  return null;
}

function LinkBadge() {
  const hasVideo = useSessionState((st) => st.hasVideo);
  const label = useLinkState((l) => l.figures.label);
  const badge = linkBadgeLabel(label, hasVideo);
  if (!badge) return null;
  return (
    <span
      title={'网络' + badge}
      data-testid="link-badge"
      className="shrink-0 rounded bg-amber-500/20 px-1.5 py-0.5 text-[10px] font-medium text-amber-300"
    >
      {badge}
    </span>
  );
}

function NetworkSheet() {
  const s = useSession();
  const open = useSessionState((st) => st.layers.network);
  const stats = useSessionState((st) => st.stats);
  const codec = useSessionState((st) => st.frameCodec);
  const figures = useLinkState((l) => l.figures);
  const forceRelay = useForceRelayPref();
  const [linkType, setLinkType] = useState<string | null>(null);

  useEffect(() => {
    if (!open) return;
    let live = true;
    const peer = s.link.peer;
    (peer ? peer.getSelectedCandidateType() : Promise.resolve(null)).then(
      (t) => live && setLinkType(t ?? null),
      () => live && setLinkType(null),
    );
    return () => {
      live = false;
    };
  }, [open, s]);

  const hud =
    stats.srcWidth > 0 && stats.srcHeight > 0
      ? streamHudText({
          fps: stats.fps,
          width: stats.srcWidth,
          height: stats.srcHeight,
          codec: codec === 'H264' ? 'H264' : 'JPEG',
          rttMs: figures.rtt,
        })
      : null;

  return (
    <NetworkPanel
      open={open}
      onClose={() => s.setLayer('network', false)}
      rttMs={figures.rtt}
      packetsLost={figures.packetsLost}
      lossMeasured={figures.lossMeasured}
      jitter={figures.jitter}
      iceState={s.link.peer?.iceConnectionState ?? null}
      linkType={linkType}
      forceRelay={forceRelay}
      relayInUse={s.link.peer ? s.link.peer.iceTransportPolicy === 'relay' : null}
      streamHud={hud}
      onForceRelayChange={(on) => s.call('showToast', relaySwitchToast(on))}
    />
  );
}

export const linkFeature = defineSessionFeature({
  id: 'link',
  Host: LinkHost,
  slots: { header: LinkBadge, panel: NetworkSheet },
});

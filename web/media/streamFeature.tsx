// Audio, stream quality and display selection, plugged into the session screen.
import { useEffect, useSyncExternalStore } from 'react';
import { defineSessionFeature } from '../session/feature';
import { useProvideEntries, useSession, useSessionState, useSignalHandler } from '../session/sessionContext';
import { selectReady } from '../session/sessionStore';
import type { AudioSinkLike } from '../session/sessionTypes';
import { DisplayMenuControls } from './displays/DisplayMenuControls';
import { DisplayPicker } from './displays/DisplayPicker';
import { DisplaySheet } from './displays/DisplaySheet';
import { useLinkState } from './linkStore';
import { defaultStreamTune } from './quality/tuneMessages';
import { installMediaProbe, streamControlsFor } from './streamControls';
import { useVideoState, videoStore } from './videoStore';

declare module '../session/sessionTypes' {
  interface SessionEntryPoints {
    selectRemoteDisplay(id: number, name: string): void;
    stopRemotePip(): void;
    setDisplayPreference(pref: 'primary' | 'secondary' | 'both'): void;
    toggleAdaptive(): void;
  }
}

function useControls() {
  return streamControlsFor(useSession());
}

function StreamHost() {
  const ctx = useSession();
  const c = () => streamControlsFor(ctx);
  useProvideEntries({
    createAudioSink: () => c().createAudioSink() as unknown as AudioSinkLike,
    sendViewport: () => c().sendViewport(),
    defaultStreamTune: () => defaultStreamTune({ jpegLock: videoStore.getState().jpegLock }),
    onManualReconnect: () => c().stream.recovery.prepareManualReconnect(),
    onLinkStartedOver: () => c().stream.recovery.resetForNewLink(),
    startMicUplink: (send) => c().startMicUplink(send),
    stopMicUplink: () => c().stopMicUplink(),
    applyStreamSettings: (frameRate, quality, mode) => c().stream.applyStreamSettings(frameRate, quality, mode),
    streamSettings: () => {
      const s = c().stream.current;
      return { frameRate: s.frameRate, quality: s.quality, resolutionMode: s.resolutionMode };
    },
    onDisplaySetModeResult: (payload) => c().displays.onDisplaySetModeResult(payload),
    selectRemoteDisplay: (id, name) => c().displays.selectRemoteDisplay(id, name),
    stopRemotePip: () => c().displays.stopRemotePip(),
    setDisplayPreference: (pref) => c().displays.setDisplayPreference(pref),
    toggleAdaptive: () => c().stream.toggleAdaptive(),
  });
  useSignalHandler('display-list', (m) => c().displays.onDisplayList(m.payload));
  useSignalHandler('display-modes', (m) => c().displays.onDisplayModes(m.payload));
  useSignalHandler('display-set-mode-result', (m) => c().displays.onDisplaySetModeResult(m.payload));
  useEffect(() => streamControlsFor(ctx).start(), [ctx]);
  useEffect(() => installMediaProbe(ctx), [ctx]);
  return null;
}

function useDisplays() {
  const d = useControls().displays;
  return { control: d, snap: useSyncExternalStore(d.subscribe, d.getSnapshot) };
}

function DisplayPickerSlot() {
  const { control, snap } = useDisplays();
  return <DisplayPicker displays={snap.displays} currentId={snap.currentId} onSelect={control.selectRemoteDisplay} />;
}

function DisplayMenuSlot() {
  const { control, snap } = useDisplays();
  const ready = useSessionState(selectReady);
  return (
    <DisplayMenuControls
      displays={snap.displays}
      currentId={snap.currentId}
      pref={snap.pref}
      ready={ready}
      pipActive={snap.pipActive}
      pipDisplayId={snap.pipDisplayId}
      onSetDisplayPref={control.setDisplayPreference}
      onDisplaySelect={control.selectRemoteDisplay}
      onPipStop={control.stopRemotePip}
    />
  );
}

function DisplaySheetSlot() {
  const ctx = useSession();
  const open = useSessionState((s) => s.layers.displays);
  const { control, snap } = useDisplays();
  const stream = useControls().stream;
  const settings = useSyncExternalStore(stream.subscribe, stream.getSnapshot);
  const stats = useVideoState((v) => v.stats);
  const codec = useVideoState((v) => v.codecLabel);
  const rtt = useLinkState((l) => l.figures.rtt);
  const agent = useLinkState((l) => l.streamStats);
  if (!open) return null;
  const measured = stats.srcWidth > 0 && stats.srcHeight > 0;
  const size = measured
    ? { width: stats.srcWidth, height: stats.srcHeight }
    : agent && agent.width > 0 && agent.height > 0
      ? { width: agent.width, height: agent.height }
      : null;
  return (
    <DisplaySheet
      settings={{ frameRate: settings.frameRate, quality: settings.quality, adaptive: settings.adaptive, resolutionMode: settings.resolutionMode }}
      onFrameRateChange={stream.onFrameRateChange}
      onQualityChange={stream.onQualityChange}
      onResolutionModeChange={stream.onResolutionModeChange}
      onClose={() => ctx.setLayer('displays', false)}
      remoteDisplays={snap.displays}
      remoteCurrentDisplayId={snap.currentId}
      onDisplaySelect={control.selectRemoteDisplay}
      streamSize={size}
      measuredFps={measured || stats.fps > 0 ? stats.fps : (agent?.fps ?? 0)}
      codecLabel={codec}
      rttMs={rtt}
      remoteModes={snap.modes}
      onRequestDisplayModes={control.requestDisplayModes}
      onSetDisplayMode={control.setDisplayMode}
    />
  );
}

export const streamFeature = defineSessionFeature({
  id: 'stream',
  Host: StreamHost,
  slots: { header: DisplayPickerSlot, menu: DisplayMenuSlot, panel: DisplaySheetSlot },
});

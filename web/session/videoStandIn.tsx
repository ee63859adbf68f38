// Until the video feature plugs itself in: the session's VideoSession on the screen's canvases,
// its figures mirrored into the screen's store, and the remote cursor image. Inert as soon as
// another feature supplies `pushVideoFrame`.
import { useLayoutEffect, useState } from 'react';
import { VideoSession } from '../media/videoSession';
import { videoStore, useVideoState } from '../media/videoStore';
import { defineSessionFeature } from './feature';
import { useSession, useSessionState } from './sessionContext';
import { selectReady } from './sessionStore';

function VideoStandInHost() {
  const s = useSession();
  const [active, setActive] = useState(false);
  const ready = useSessionState(selectReady);
  useLayoutEffect(() => {
    if (s.entries.has('pushVideoFrame')) return;
    const v = new VideoSession({
      canvas: (t) => (t === 'main' ? s.canvasRef.current : s.pipCanvasRef.current),
      sendSignal: (kind, payload) => s.sendSignal({ kind, payload }),
      onMainStats: () => s.clearBuffering(),
    });
    const withdraw = s.entries.provide({
      createVideoSink: (target) => v.createVideoSink(target) as never,
      pushVideoFrame: (target, plain) => v.pushVideoFrame(plain, target),
      onRemoteCursor: (bytes) => v.onRemoteCursor(bytes),
    });
    const unsub = videoStore.subscribe((vs, prev) => {
      if (vs.hasVideo !== prev.hasVideo) s.setHasVideo(vs.hasVideo);
      if (vs.hasPipVideo !== prev.hasPipVideo) s.setHasPipVideo(vs.hasPipVideo);
      if (vs.stats !== prev.stats) s.setStats({ ...vs.stats });
      if (vs.codecLabel !== prev.codecLabel) s.setFrameCodec(vs.codecLabel);
    });
    (s as unknown as { videoSession?: VideoSession }).videoSession = v;
    setActive(true);
    const ref = { v };
    standIns.set(s.store, ref);
    return () => {
      unsub();
      withdraw();
      v.dispose();
      standIns.delete(s.store);
    };
  }, [s]);
  useLayoutEffect(() => {
    if (active) standIns.get(s.store)?.v.setReady(ready);
  }, [active, ready, s.store]);
  return null;
}

const standIns = new WeakMap<object, { v: VideoSession }>();

function RemoteCursorStandIn() {
  const s = useSession();
  const cursor = useVideoState((v) => v.cursor);
  const hasVideo = useSessionState((x) => x.hasVideo);
  const stats = useSessionState((x) => x.stats);
  const keyboard = useSessionState((x) => x.layers.keyboard);
  if (!standIns.get(s.store) || !cursor || !cursor.visible || !cursor.dataUrl || !hasVideo || keyboard) return null;
  const canvas = s.canvasRef.current;
  if (!canvas || !stats.srcWidth || !stats.srcHeight) return null;
  // object-contain: where the picture sits in the canvas box
  const boxW = canvas.clientWidth;
  const boxH = canvas.clientHeight;
  const k = Math.min(boxW / stats.srcWidth, boxH / stats.srcHeight);
  const left = (boxW - stats.srcWidth * k) / 2 + (cursor.x - cursor.hotX) * k;
  const top = (boxH - stats.srcHeight * k) / 2 + (cursor.y - cursor.hotY) * k;
  return (
    <img
      alt=""
      src={cursor.dataUrl}
      data-testid="session-remote-cursor"
      style={{
        position: 'absolute',
        left,
        top,
        width: Math.max(1, cursor.width * k),
        height: Math.max(1, cursor.height * k),
        pointerEvents: 'none',
      }}
    />
  );
}

export const videoStandInFeature = defineSessionFeature({
  id: 'video-stand-in',
  Host: VideoStandInHost,
  slots: { picture: RemoteCursorStandIn },
  order: 1000,
});

// The video feature of the session screen: the session's VideoSession behind the screen's entry
// points, its figures mirrored into the screen's store, and the remote cursor over the picture.
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { readShowLocalCursor, readTouchMode } from '../shared/settings/settings';
import { defineSessionFeature } from '../session/feature';
import { selectReady, type SessionState } from '../session/sessionStore';
import { useProvideEntries, useSession, useSessionState, type SessionContextValue } from '../session/sessionContext';
import type { VideoSinkLike } from '../session/sessionTypes';
import { probeH264Support } from './h264Support';
import { RemoteCursor } from './RemoteCursor';
import { VideoSession } from './videoSession';
import { workerSurfaceFor } from './worker/workerSurface';
import { useVideoState, videoStore } from './videoStore';

declare module '../session/sessionTypes' {
  interface SessionEntryPoints {
    /** PNG data URL of the main picture, or null when the canvas cannot be read. */
    captureMainFrame(): string | null;
    /** The main surface's statistics with the frame rate as of now. */
    getFrameStats(): import('./jpegSink').FrameStats;
    h264Allowed(): boolean;
    forceJpegFallback(reason: string): void;
    /** The manual reconnect: H.264 may be tried again. */
    clearJpegLock(): void;
  }
}

function makeVideo(s: SessionContextValue): VideoSession {
  const video: VideoSession = new VideoSession({
    canvas: (t) => (t === 'main' ? s.canvasRef.current : s.pipCanvasRef.current),
    // Decoding and drawing happen in the picture worker where the web view has one.
    surfaceFor: (_t, canvas, events) => workerSurfaceFor(canvas, events),
    sendSignal: (kind, payload) => {
      s.sendSignal({ kind, payload });
    },
    onMainStats: () => {
      // JPEG statistics reports count as pictures for the recovery's silence.
      s.notePictureAt(video.lastVideoAt);
      if (s.store.getState().buffering) s.clearBuffering();
    },
  });
  return video;
}

/** Keeps the screen's copies of the picture figures equal to the video store. */
function mirror(s: SessionContextValue, video: VideoSession): () => void {
  const fromVideo = videoStore.subscribe((v, prev) => {
    const patch: Partial<SessionState> = {};
    if (v.stats !== prev.stats) patch.stats = v.stats;
    if (v.hasVideo !== prev.hasVideo) patch.hasVideo = v.hasVideo;
    if (v.hasPipVideo !== prev.hasPipVideo) patch.hasPipVideo = v.hasPipVideo;
    if (v.codecLabel !== prev.codecLabel) patch.frameCodec = v.codecLabel;
    if (Object.keys(patch).length) s.store.setState(patch);
  });
  const fromScreen = s.store.subscribe((st, prev) => {
    // Display selection clears the pip flag on the screen when no picture-in-picture is active.
    if (!st.hasPipVideo && prev.hasPipVideo && videoStore.getState().hasPipVideo) video.setHasPipVideo(false);
    if (selectReady(st) !== selectReady(prev)) video.setReady(selectReady(st));
  });
  video.setReady(selectReady(s.store.getState()));
  return () => {
    fromVideo();
    fromScreen();
  };
}

function VideoHost() {
  const s = useSession();
  const ref = useRef<VideoSession | null>(null);
  useLayoutEffect(() => {
    const video = makeVideo(s);
    ref.current = video;
    const unmirror = mirror(s, video);
    void probeH264Support();
    return () => {
      unmirror();
      video.dispose();
      if (ref.current === video) ref.current = null;
    };
  }, [s]);
  useProvideEntries({
    createVideoSink: (target) => (ref.current?.createVideoSink(target) ?? null) as VideoSinkLike | null,
    pushVideoFrame: (target, plain, ptsMs, done) => {
      if (ref.current) ref.current.pushVideoFrame(plain, target, done, ptsMs);
      else done?.();
    },
    pictureSkipped: (target) => ref.current?.pictureSkipped(target),
    onRemoteCursor: (bytes) => ref.current?.onRemoteCursor(bytes),
    captureMainFrame: () => ref.current?.captureMainFrame() ?? null,
    getFrameStats: () => ref.current?.getFrameStats() ?? videoStore.getState().stats,
    h264Allowed: () => ref.current?.h264Allowed() ?? false,
    forceJpegFallback: (reason) => ref.current?.forceJpegFallback(reason),
    clearJpegLock: () => ref.current?.clearJpegLock(),
  });
  return null;
}

/** Size of the element's parent: the picture box the cursor is placed in. */
function useParentSize(el: HTMLElement | null): { width: number; height: number } {
  const [size, setSize] = useState({ width: 0, height: 0 });
  useEffect(() => {
    const parent = el?.parentElement;
    if (!parent) return;
    const measure = () =>
      setSize((p) => (p.width === parent.clientWidth && p.height === parent.clientHeight ? p : { width: parent.clientWidth, height: parent.clientHeight }));
    measure();
    const ro = typeof ResizeObserver === 'function' ? new ResizeObserver(measure) : null;
    ro?.observe(parent);
    return () => ro?.disconnect();
  }, [el]);
  return size;
}

const featureValue = (s: SessionState, key: string): unknown => (s as unknown as Record<string, unknown>)[key];

function CursorLayer() {
  const { canvasRef } = useSession();
  const [el, setEl] = useState<HTMLDivElement | null>(null);
  const hasVideo = useSessionState((s) => s.hasVideo);
  const keyboardOpen = useSessionState((s) => s.layers.keyboard);
  const touchMode = useSessionState((s) => featureValue(s, 'touchMode'));
  const showLocalCursor = useSessionState((s) => featureValue(s, 'showLocalCursor'));
  const cursor = useVideoState((v) => v.cursor);
  const stats = useVideoState((v) => v.stats);
  const box = useParentSize(el);
  const direct = (typeof touchMode === 'string' ? touchMode : readTouchMode()) === 'direct';
  const localOverlay = typeof showLocalCursor === 'boolean' ? showLocalCursor : readShowLocalCursor();
  const show = hasVideo && !keyboardOpen && (direct || !localOverlay);
  return (
    <div ref={setEl} className="pointer-events-none absolute inset-0 overflow-hidden">
      <RemoteCursor
        cursor={cursor}
        show={show}
        picWidth={stats.srcWidth || canvasRef.current?.width || 0}
        picHeight={stats.srcHeight || canvasRef.current?.height || 0}
        boxWidth={box.width}
        boxHeight={box.height}
      />
    </div>
  );
}

export const videoFeature = defineSessionFeature({ id: 'video', Host: VideoHost, slots: { picture: CursorLayer } });

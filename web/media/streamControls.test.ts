// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { EntryRegistry, SignalHandlers, type SessionContextValue } from '../session/sessionContext';
import type { SessionRefs } from '../session/linkState';
import { createSessionStore, sessionSetters } from '../session/sessionStore';
import { linkContext } from '../session/testing/fakeSession';
import { linkStore, resetLinkStore } from './linkStore';
import { initialLinkFigures } from './linkScore';
import { streamControlsFor } from './streamControls';
import { initialVideoState, videoStore } from './videoStore';

const ref = <T,>(current: T) => ({ current });

/** The part of a session screen's context the controls use. */
function fakeContext() {
  const sent: { kind: string; payload: unknown }[] = [];
  const store = createSessionStore(true);
  const setters = sessionSetters(store);
  const entries = new EntryRegistry();
  const toasts: string[] = [];
  entries.provide({ showToast: (t: string) => void toasts.push(t) });
  const refs = {
    sigRef: ref<unknown>({ send: (m: { kind: string; payload: unknown }) => void sent.push(m) }),
    peerRef: ref<unknown>(null),
    sessionIdRef: ref('sid'),
    kexDoneRef: ref(false),
    chOpenRef: ref(false),
    offerAnsweredRef: ref(true),
    lastOfferAtRef: ref(0),
    audioEnabledRef: ref(true),
    displayPrefRef: ref('both'),
    lastVideoAtRef: ref(0),
  } as unknown as SessionRefs;
  const ctx = {
    ...setters,
    store,
    entries,
    signals: new SignalHandlers(),
    call: entries.call.bind(entries),
    ...linkContext(refs),
    showBuffering: (reason: string, text?: string | null) => store.setState({ buffering: { reason, text: text ?? null, startedAt: Date.now() } }),
    clearBuffering: () => store.setState({ buffering: null }),
  } as unknown as SessionContextValue;
  return { ctx, refs, sent, store, toasts };
}

beforeEach(() => {
  localStorage.clear();
  videoStore.setState(initialVideoState(), true);
  resetLinkStore();
});
afterEach(() => vi.useRealTimers());

describe('stream controls of a session screen', () => {
  it('mirrors the display list into the screen and forces primary when the session becomes ready', () => {
    const { ctx, refs, sent, store } = fakeContext();
    const c = streamControlsFor(ctx);
    expect(streamControlsFor(ctx)).toBe(c);
    const stop = c.start();
    c.displays.onDisplayList({
      displays: [
        { id: 1, name: 'A', width: 1920, height: 1080, primary: true },
        { id: 2, name: 'B', width: 1280, height: 1024, scale: 2 },
      ],
      current_id: 1,
      pip_active: true,
      pip_display_id: 2,
    });
    expect(store.getState().remoteDisplays).toEqual([
      { id: 1, name: 'A', width: 1920, height: 1080, primary: true },
      { id: 2, name: 'B', width: 1280, height: 1024, primary: false, scale: 2, logicalWidth: 640, logicalHeight: 512 },
    ]);
    expect(store.getState()).toMatchObject({ remoteCurrentDisplayId: 1, remotePipActive: true, remotePipDisplayId: 2 });
    expect(sent).toEqual([]);
    refs.chOpenRef.current = true;
    refs.kexDoneRef.current = true;
    store.setState({ chState: 'open', kexState: 'done' });
    expect(sent.map((m) => m.kind)).toEqual(['pip-stop']);
    expect(refs.displayPrefRef.current).toBe('primary');
    expect(store.getState().remotePipActive).toBe(false);
    stop();
    expect(streamControlsFor(ctx)).not.toBe(c);
  });

  it.each([
    ['its height', { height: 1200 }],
    ['its name', { name: 'Dell' }],
    ['which one is primary', { primary: false }],
    ['its scale', { scale: 2 }],
  ])('a display list that changes only %s is mirrored again', (_name, change) => {
    const { ctx, store } = fakeContext();
    const c = streamControlsFor(ctx);
    const stop = c.start();
    const first = { id: 1, name: 'A', width: 1920, height: 1080, primary: true };
    c.displays.onDisplayList({ displays: [first], current_id: 1 });
    c.displays.onDisplayList({ displays: [{ ...first, ...change }], current_id: 1 });
    expect(store.getState().remoteDisplays[0]).toMatchObject(change);
    stop();
  });

  it('sends the viewport, and sizes stream requests for the current display', () => {
    const { ctx, refs, sent } = fakeContext();
    const c = streamControlsFor(ctx);
    c.sendViewport();
    expect(sent[0]).toEqual({ kind: 'viewport', payload: expect.objectContaining({ cssWidth: window.innerWidth, cssHeight: window.innerHeight }) });
    c.displays.onDisplayList({ displays: [{ id: 4, width: 1440, height: 900, primary: true }], current_id: 4 });
    c.stream.onQualityChange('original');
    expect(sent.find((m) => m.kind === 'webrtc-tune')?.payload).toMatchObject({ quality: 'original', maxWidth: 1440, maxHeight: 900 });
    refs.sigRef.current = null;
    expect(() => c.sendViewport()).not.toThrow();
  });

  it('the audio player follows the round-trip time; recovery giving up reaches the screen', () => {
    vi.useFakeTimers();
    const { ctx, refs, store } = fakeContext();
    const c = streamControlsFor(ctx);
    const stop = c.start();
    const player = c.createAudioSink();
    expect([player.targetBufferMs, player.maxBufferMs]).toEqual([60, 240]);
    linkStore.setState({ figures: { ...initialLinkFigures(), rtt: 150 } });
    expect([player.targetBufferMs, player.maxBufferMs]).toEqual([95, 320]);

    // a frozen picture: four light recoveries, then the screen learns that recovery gave up
    refs.peerRef.current = { iceConnectionState: 'connected', connectionState: 'connected' } as never;
    refs.chOpenRef.current = true;
    refs.kexDoneRef.current = true;
    videoStore.setState({ hasVideo: true });
    refs.lastVideoAtRef.current = Date.now() - 10_000;
    vi.advanceTimersByTime(30_000);
    expect(store.getState().gaveUp).toBe(true);
    expect(store.getState().err).toBe('主屏暂无画面。可点「一键重连」，或返回设备列表');
    stop();
  });
});

import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { linkFeature } from './linkFeature';
import { linkStore } from './linkStore';
import { streamControlsFor } from './streamControls';
import { videoFeature } from './videoFeature';
import { videoStore } from './videoStore';
import { fakeSession } from '../session/testing/fakeSession';
import { saveForceRelayPref, useForceRelayPref } from '../shared/settings/relayPref';
import { asCanvas, fakeCanvas, fakeDecoderApi, type FakeCanvas } from './testing/fakes';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root;
let el: HTMLDivElement;

beforeEach(() => {
  const { api } = fakeDecoderApi();
  vi.stubGlobal('VideoDecoder', api.VideoDecoder);
  vi.stubGlobal('EncodedVideoChunk', api.EncodedVideoChunk);
  el = document.createElement('div');
  document.body.appendChild(el);
  root = createRoot(el);
});
afterEach(async () => {
  await act(async () => root.unmount());
  el.remove();
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

const cursorRecord = (visible: boolean) => {
  const r = new Uint8Array(19);
  r[0] = 1;
  r[1] = visible ? 1 : 0;
  return r;
};

describe('video feature', () => {
  it('supplies the sinks, mirrors the picture figures into the screen and follows readiness', async () => {
    const canvas: FakeCanvas = fakeCanvas();
    const f = fakeSession();
    f.refs.canvasRef.current = asCanvas(canvas);
    const Host = videoFeature.Host!;
    await act(async () => root.render(f.wrap(<Host />)));

    expect(f.entries.call('createVideoSink', 'main', asCanvas(canvas))).not.toBeNull();
    const h264 = new Uint8Array([1, 0, 0, 0, 1, 0x65]);
    f.entries.call('pushVideoFrame', 'main', h264, 0);
    expect(f.store.getState().frameCodec).toBe('H264');

    videoStore.setState({ hasPipVideo: true });
    expect(f.store.getState().hasPipVideo).toBe(true);
    f.value.setHasPipVideo(false);
    expect(videoStore.getState().hasPipVideo).toBe(false);

    videoStore.setState({ stats: { fps: 3, srcWidth: 10, srcHeight: 20, dropped: 0 }, hasVideo: true });
    expect(f.store.getState()).toMatchObject({ hasVideo: true, stats: { srcWidth: 10, srcHeight: 20 } });

    f.entries.call('onRemoteCursor', cursorRecord(true));
    expect(videoStore.getState().cursor?.visible).toBe(true);
    expect(f.entries.call('captureMainFrame')).toBe('data:image/png;base64,AAAA');
  });

  it('draws the remote cursor over a picture, not while the keyboard is open or the local cursor stands in', async () => {
    localStorage.clear();
    const f = fakeSession();
    const Layer = videoFeature.slots!.picture!;
    await act(async () => root.render(f.wrap(<Layer />)));
    const img = () => el.querySelector('[data-testid="remote-cursor"]') as HTMLImageElement | null;
    const cursor = { visible: true, x: 959, y: 0, hotX: 0, hotY: 0, width: 16, height: 16, shapeKind: 0, dataUrl: 'data:image/png;base64,AA', hasBitmap: true };
    await act(async () => {
      videoStore.setState({ cursor, stats: { fps: 1, srcWidth: 1920, srcHeight: 1080, dropped: 0 } });
    });
    expect(img()).toBeNull();
    await act(async () => f.store.setState({ hasVideo: true }));
    expect(img()?.style.left).toBe(`${(959.5 / 1920) * 100}%`);
    await act(async () => f.value.setLayer('keyboard', true));
    expect(img()).toBeNull();
    await act(async () => f.store.setState({ touchMode: 'pointer', showLocalCursor: true } as never));
    await act(async () => f.value.setLayer('keyboard', false));
    expect(img()).toBeNull();
    await act(async () => f.store.setState({ showLocalCursor: false } as never));
    expect(img()).not.toBeNull();
  });

  it('the watchdog asks for JPEG through the signalling socket once the session is ready', async () => {
    vi.useFakeTimers();
    const f = fakeSession();
    f.refs.canvasRef.current = asCanvas(fakeCanvas());
    const Host = videoFeature.Host!;
    await act(async () => root.render(f.wrap(<Host />)));
    f.store.setState({ chState: 'open', kexState: 'done' });
    f.entries.call('pushVideoFrame', 'main', new Uint8Array([1, 0, 0, 0, 1, 0x65]), 0);
    await act(async () => vi.advanceTimersByTimeAsync(3_000));
    expect(f.sent).toEqual([]);
    expect(f.entries.call('h264Allowed')).toBe(true);
    await act(async () => vi.advanceTimersByTimeAsync(1_000));
    expect(f.sent).toMatchObject([{ kind: 'webrtc-tune', payload: { codec: 'Jpeg', jpeg_quality: 78 } }]);
    expect(f.entries.call('h264Allowed')).toBe(false);
  });

  it('the manual reconnect restarts the watchdog clock of an H.264 run', async () => {
    vi.useFakeTimers();
    const tunes: unknown[] = [];
    const ref = <T,>(current: T) => ({ current });
    const f = fakeSession({
      sigRef: ref({ send: (m: { payload: unknown }) => void tunes.push(m.payload) }),
      chOpenRef: ref(true),
      kexDoneRef: ref(true),
      lastOfferAtRef: ref(0),
      offerAnsweredRef: ref(true),
      displayPrefRef: ref('both'),
      sessionIdRef: ref('sid'),
    } as never);
    f.refs.canvasRef.current = asCanvas(fakeCanvas());
    const Host = videoFeature.Host!;
    await act(async () => root.render(f.wrap(<Host />)));
    f.store.setState({ chState: 'open', kexState: 'done' });
    const h264 = new Uint8Array([1, 0, 0, 0, 1, 0x65]);
    f.entries.call('pushVideoFrame', 'main', h264, 0);
    await act(async () => vi.advanceTimersByTimeAsync(3_000));
    streamControlsFor(f.value).stream.recovery.prepareManualReconnect();
    expect(tunes).toMatchObject([{ codec: 'H264', jpeg_quality: 88 }]);
    f.entries.call('pushVideoFrame', 'main', h264, 0);
    await act(async () => vi.advanceTimersByTimeAsync(1_500));
    expect(f.sent).toEqual([]);
    await act(async () => vi.advanceTimersByTimeAsync(3_000));
    expect(f.sent).toMatchObject([{ kind: 'webrtc-tune', payload: { codec: 'Jpeg' } }]);
  });
});

describe('link feature', () => {
  it('samples while "ctrl" is open, keeps stream-stats, and shows the poor-link badge over a picture', async () => {
    vi.useFakeTimers();
    const getStats = vi.fn(async () => ({ rtt: 900, packetsLost: 50, packetsLostTotal: 50, jitter: 200, downlinkBps: 100, availableInBps: 0 }));
    const f = fakeSession();
    f.refs.peerRef.current = { getStats } as never;
    const Host = linkFeature.Host!;
    const Badge = linkFeature.slots!.header!;
    await act(async () => root.render(f.wrap(<><Host /><Badge /></>)));

    await act(async () => vi.advanceTimersByTimeAsync(4_000));
    expect(getStats).not.toHaveBeenCalled();
    f.store.setState({ chState: 'open', hasVideo: true });
    await act(async () => vi.advanceTimersByTimeAsync(4_000));
    expect(getStats).toHaveBeenCalledTimes(2);
    expect(linkStore.getState().figures.label).toBe('很差');
    expect(el.querySelector('[data-testid="link-badge"]')?.getAttribute('title')).toBe('网络很差');
    f.store.setState({ chState: 'closed' });
    await act(async () => vi.advanceTimersByTimeAsync(4_000));
    expect(getStats).toHaveBeenCalledTimes(2);

    f.signals.dispatch({ kind: 'stream-stats', payload: { fps: 24, target_kbps: 4000 } });
    expect(f.store.getState().streamStats).toMatchObject({ fps: 24, targetKbps: 4000, kbps: 0 });
  });

  it('the panel asks for the path in use when opened and tells the session about the relay switch', async () => {
    const f = fakeSession();
    f.refs.peerRef.current = { getSelectedCandidateType: async () => 'srflx', iceConnectionState: 'connected' } as never;
    const Panel = linkFeature.slots!.panel!;
    await act(async () => root.render(f.wrap(<Panel />)));
    expect(el.querySelector('[data-testid="network-panel"]')).toBeNull();
    await act(async () => f.value.setLayer('network', true));
    expect(el.querySelector('[data-testid="net-path"]')?.textContent).toBe('公网直连');
    expect(el.querySelector('[data-testid="net-ice"]')?.textContent).toBe('已连接');
    await act(async () => (el.querySelector('[data-testid="net-relay-switch"]') as HTMLElement).click());
    expect(f.toasts).toEqual(['已开启安全中转 · 请退出后重新连接生效']);
    await act(async () => (el.querySelector('[data-testid="network-panel-backdrop"]') as HTMLElement).click());
    expect(f.store.getState().layers.network).toBe(false);
  });

  it('the panel\'s relay switch and the operations panel\'s "强制中转" are one setting', async () => {
    localStorage.removeItem('dravik/forceRelay');
    const f = fakeSession();
    f.refs.peerRef.current = { getSelectedCandidateType: async () => 'host', iceConnectionState: 'connected', iceTransportPolicy: 'all' } as never;
    const Panel = linkFeature.slots!.panel!;
    // What another switch of the setting reads.
    function Other() {
      return <output data-testid="other-switch">{useForceRelayPref() ? 'on' : 'off'}</output>;
    }
    await act(async () => root.render(f.wrap(<><Panel /><Other /></>)));
    await act(async () => f.value.setLayer('network', true));
    const sw = () => el.querySelector('[data-testid="net-relay-switch"]')!.getAttribute('aria-checked');
    expect(sw()).toBe('false');
    // The operations panel turns it on while the sheet is open: the sheet follows.
    await act(async () => saveForceRelayPref(true));
    expect(sw()).toBe('true');
    // The link in use is not relay-only yet: a reconnect is needed.
    expect(el.querySelector('[data-testid="net-relay-footer"]')?.textContent).toBe('中转需重连后生效');
    await act(async () => (el.querySelector('[data-testid="net-relay-switch"]') as HTMLElement).click());
    expect(localStorage.getItem('dravik/forceRelay')).toBe('false');
    expect(el.querySelector('[data-testid="other-switch"]')?.textContent).toBe('off');
    expect(el.querySelector('[data-testid="net-path"]')?.textContent).toBe('局域网直连');
  });
});

// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeSession } from './fakeEnv';
import { StreamControl, readStreamSettings } from './streamControl';
import type { StreamSettings } from './streamEnv';

const T0 = 1_700_000_000_000;
const settings = (over: Partial<StreamSettings> = {}): StreamSettings => ({ quality: 'auto', frameRate: 60, resolutionMode: 'follow', adaptive: true, ...over });
const stored = (key: string) => localStorage.getItem(key);

beforeEach(() => {
  localStorage.clear();
  vi.useFakeTimers();
  vi.setSystemTime(T0);
});
afterEach(() => vi.useRealTimers());

describe('stored settings', () => {
  it('reads defaults and normalises an unreadable mode', () => {
    expect(readStreamSettings()).toEqual({ quality: 'auto', frameRate: 60, resolutionMode: 'follow', adaptive: true });
    localStorage.setItem('dravik/resolutionMode', 'weird');
    localStorage.setItem('dravik/frameRate', '90');
    expect(readStreamSettings()).toMatchObject({ resolutionMode: 'follow', frameRate: 90 });
  });
});

describe('choice handlers', () => {
  it('another quality turns adaptive off and sends a user request', () => {
    const f = fakeSession();
    const c = new StreamControl(f.env, settings());
    c.onQualityChange('clear');
    expect(stored('dravik/adaptiveQuality')).toBe('false');
    expect(stored('dravik/quality')).toBe('clear');
    expect(f.tunes()).toHaveLength(1);
    expect(f.tunes()[0]).toMatchObject({ quality: 'clear', kbps: 3_500, user_override: true, soft_tune: false, codec: 'H264' });
    expect(c.getSnapshot()).toMatchObject({ quality: 'clear', adaptive: false });
  });

  it('clear without adaptive asks for the preset size; hd adds a viewport', () => {
    const f = fakeSession();
    const c = new StreamControl(f.env, settings({ adaptive: false, quality: 'hd' }));
    c.onQualityChange('clear');
    expect(f.tunes()[0]).toMatchObject({ maxWidth: 1280, maxHeight: 720, jpeg_quality: 84 });
    expect(f.viewports).toBe(1); // follow mode
    c.onResolutionModeChange('1280x720');
    c.onQualityChange('hd');
    expect(f.tunes()[2]).toMatchObject({ quality: 'hd', maxWidth: 1280, maxHeight: 720, resolution: '1280x720' });
    expect(f.viewports).toBe(2);
  });

  it('a frame rate alone is a light retune on H.264', () => {
    const f = fakeSession();
    const c = new StreamControl(f.env, settings({ adaptive: false, quality: 'hd' }));
    c.onFrameRateChange(30);
    expect(stored('dravik/frameRate')).toBe('30');
    expect(f.tunes()[0]).toMatchObject({ frameRate: 30, fps: 30, soft_tune: true, codec: 'H264' });
    f.s.lock = true;
    c.onFrameRateChange(90);
    expect(f.tunes()[1]).toMatchObject({ frameRate: 90, soft_tune: true, codec: 'Jpeg' });
  });

  it('auto switches adaptive on once', () => {
    const f = fakeSession();
    const c = new StreamControl(f.env, settings({ adaptive: false, quality: 'clear', frameRate: 90 }));
    c.state.currentLong = 1280;
    c.onQualityChange('auto');
    expect(stored('dravik/adaptiveQuality')).toBe('true');
    expect(stored('dravik/quality')).toBe('auto');
    expect(c.state.currentLong).toBe(1920);
    expect(c.current.quality).toBe('hd');
    expect(f.tunes()).toEqual([expect.objectContaining({ frameRate: 90, fps: 90, user_override: false, maxWidth: 1920, soft_tune: false })]);
    c.onQualityChange('auto');
    expect(f.tunes()).toHaveLength(1);
    c.toggleAdaptive();
    expect(stored('dravik/adaptiveQuality')).toBe('false');
    expect(f.tunes()).toHaveLength(1);
  });

  it.each([
    ['原画 → 自动 → 高清', ['original', 'auto', 'hd'], 'hd'],
    ['高清 → 自动 → 高清', ['hd', 'auto', 'hd'], 'hd'],
    ['自动 → 清晰', ['auto', 'clear'], 'clear'],
    ['清晰 → 自动', ['clear', 'auto'], 'auto'],
  ])('the last pick is stored: %s', (_name, picks, last) => {
    const f = fakeSession();
    const c = new StreamControl(f.env, settings({ adaptive: false, quality: 'hd' }));
    for (const q of picks) c.onQualityChange(q);
    expect(stored('dravik/quality')).toBe(last);
    expect(stored('dravik/adaptiveQuality')).toBe(last === 'auto' ? 'true' : 'false');
    // The next session starts from what was stored.
    expect(readStreamSettings()).toMatchObject({ quality: last, adaptive: last === 'auto' });
  });

  it('a display mode asks for its size; an applied mode is only stored', () => {
    const f = fakeSession({ display: { width: 2560, height: 1440 } });
    const c = new StreamControl(f.env, settings());
    c.onSetDisplayMode(1920, 1080);
    expect(f.tunes()[0]).toMatchObject({ resolution: '1920x1080', resolutionMode: '1920x1080', maxWidth: 1920, maxHeight: 1080 });
    expect(stored('dravik/adaptiveQuality')).toBe('false');
    c.toggleAdaptive();
    const before = f.sent.length;
    c.onDisplayModeApplied(1280, 720);
    expect(f.sent.length).toBe(before);
    expect(stored('dravik/resolutionMode')).toBe('1280x720');
    expect(stored('dravik/adaptiveQuality')).toBe('false');
  });

  it('sends nothing without a signalling client and survives a throwing send', () => {
    const f = fakeSession({ signal: false });
    const c = new StreamControl(f.env, settings({ adaptive: false, quality: 'hd' }));
    c.onQualityChange('original');
    expect(f.sent).toHaveLength(0);
    f.s.signal = true;
    f.s.throwOnSend = true;
    expect(() => c.onQualityChange('clear')).not.toThrow();
  });
});

describe('adaptive loop', () => {
  it('runs only while adaptive and ready, and stores auto when it applies', () => {
    const f = fakeSession({ video: true, fps: 30, w: 1920, h: 1080, lastVideoAt: T0 });
    const c = new StreamControl(f.env, settings({ quality: 'hd', adaptive: false }));
    c.start();
    vi.advanceTimersByTime(10_000);
    expect(f.tunes()).toHaveLength(0);
    c.toggleAdaptive(); // sends the default request
    f.s.ctrl = false;
    vi.advanceTimersByTime(10_000);
    expect(f.tunes()).toHaveLength(1);
    f.s.ctrl = true;
    localStorage.removeItem('dravik/quality');
    f.s.lastVideoAt = Date.now() + 60_000; // a picture at every tick
    vi.advanceTimersByTime(6_000);
    expect(f.tunes()).toHaveLength(2);
    expect(f.tunes()[1]).toMatchObject({ adaptive: true, adaptive_reason: 'original', quality: 'original', maxWidth: 2560 });
    expect(stored('dravik/quality')).toBe('auto');
    expect(f.logs.some((l) => l[0] === '[auto-core]')).toBe(true);
    c.stop();
  });
});

describe('small-picture rescue', () => {
  it('rescues a small picture once until it has grown again', () => {
    const f = fakeSession({ video: true, fps: 30, w: 400, h: 300 });
    const c = new StreamControl(f.env, settings({ frameRate: 60 }));
    c.rescueTick();
    expect(f.tunes()).toEqual([expect.objectContaining({ maxWidth: 480, maxHeight: 360, rescue: true, soft_tune: true, user_override: false, quality: 'hd', fps: 60 })]);
    expect(c.state.lastSignature).toBe('hd|480x360|60');
    expect(c.state.currentLong).toBe(480);
    vi.advanceTimersByTime(20_000);
    c.rescueTick();
    expect(f.tunes()).toHaveLength(1);
    f.s.w = 640;
    f.s.h = 480;
    c.rescueTick();
    f.s.w = 400;
    f.s.h = 300;
    c.rescueTick();
    expect(f.tunes()).toHaveLength(2);
  });

  it('sizes from the display and waits 8 s after any apply', () => {
    const f = fakeSession({ w: 320, h: 180, display: { width: 3840, height: 2160, logicalWidth: 1920, logicalHeight: 1080 } });
    const c = new StreamControl(f.env, settings());
    c.state.lastApplyAt = T0 - 7_000;
    c.rescueTick();
    expect(f.tunes()).toHaveLength(0);
    vi.advanceTimersByTime(1_000);
    c.rescueTick();
    expect(f.tunes()[0]).toMatchObject({ maxWidth: 1280, maxHeight: 720 });
  });

  it.each([
    { name: 'a measured 440 × 330 picture', w: 440, h: 330, display: null, cap: [480, 360] },
    { name: 'a 1952 × 1220 display', w: 320, h: 200, display: { width: 1952, height: 1220 }, cap: [1280, 800] },
    { name: 'a 1432 × 1074 display', w: 320, h: 240, display: { width: 1432, height: 1074 }, cap: [1280, 960] },
  ])('$name is rescued at $cap, never below the path floor', ({ w, h, display, cap }) => {
    const f = fakeSession({ w, h, display });
    new StreamControl(f.env, settings()).rescueTick();
    expect(f.tunes()[0]).toMatchObject({ maxWidth: cap[0], maxHeight: cap[1] });
  });

  it('skips pictures with no size and sessions not ready', () => {
    const f = fakeSession({ w: 1, h: 300 });
    const c = new StreamControl(f.env, settings());
    c.rescueTick();
    f.s.w = 300;
    f.s.kex = false;
    c.rescueTick();
    expect(f.tunes()).toHaveLength(0);
  });
});

describe('switch to H.264', () => {
  it('asks 600 ms after a picture shows, once', () => {
    const f = fakeSession({ video: true, display: { width: 1440, height: 900 } });
    const c = new StreamControl(f.env, settings({ quality: 'auto', frameRate: 60 }));
    c.updatePromotion();
    vi.advanceTimersByTime(599);
    expect(f.tunes()).toHaveLength(0);
    vi.advanceTimersByTime(1);
    expect(f.tunes()).toEqual([
      {
        quality: 'hd', frameRate: 60, fps: 60, codec: 'H264', suggested_codec: 'H264', maxWidth: 1440, maxHeight: 900,
        kbps: 10_000, soft_tune: false, stream_cap_only: true, promote_h264: true, user_override: false,
      },
    ]);
    c.updatePromotion();
    vi.advanceTimersByTime(1_000);
    expect(f.tunes()).toHaveLength(1);
  });

  it('restarts the wait on a change and only marks when H.264 already flows', () => {
    const f = fakeSession({ video: true, codec: 'H264' });
    const c = new StreamControl(f.env, settings());
    c.updatePromotion();
    vi.advanceTimersByTime(400);
    c.updatePromotion();
    vi.advanceTimersByTime(400);
    expect(f.s.promoted).toBe(false);
    vi.advanceTimersByTime(200);
    expect(f.s.promoted).toBe(true);
    expect(f.tunes()).toHaveLength(0);
  });

  it('does nothing while locked to JPEG, without a picture or when the lock comes during the wait', () => {
    const f = fakeSession({ video: true, lock: true });
    const c = new StreamControl(f.env, settings());
    c.updatePromotion();
    f.s.lock = false;
    f.s.video = false;
    c.updatePromotion();
    f.s.video = true;
    c.updatePromotion();
    f.s.lock = true;
    vi.advanceTimersByTime(1_000);
    expect(f.tunes()).toHaveLength(0);
    expect(f.s.promoted).toBe(false);
  });
});

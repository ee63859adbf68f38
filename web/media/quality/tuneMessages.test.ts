import { describe, expect, it } from 'vitest';
import { qualityPresets } from './presets';
import {
  adaptiveOnTune,
  defaultStreamTune,
  buildViewport,
  nudgeTune,
  promoteTune,
  repromoteTune,
  rescueTune,
  softRecoveryTune,
  streamSettingsPayload,
  type StreamChoice,
} from './tuneMessages';
import { streamRecovery } from './presets';

describe('default stream request', () => {
  it('has the fixed keys in order', () => {
    const t = defaultStreamTune();
    expect(Object.keys(t)).toEqual([
      'frameRate', 'quality', 'fps', 'kbps', 'suggested_kbps', 'codec', 'suggested_codec', 'maxWidth', 'maxHeight',
      'jpeg_quality', 'resolution', 'latencyMode', 'soft_tune', 'stream_cap_only',
    ]);
    expect(t).toEqual({
      frameRate: 30, quality: 'hd', fps: 30, kbps: 10_000, suggested_kbps: 10_000, codec: 'H264', suggested_codec: 'H264',
      maxWidth: 1920, maxHeight: 1080, jpeg_quality: 90, resolution: '1080p', latencyMode: true, soft_tune: false,
      stream_cap_only: true,
    });
  });

  it('names JPEG while the session is locked to it', () => {
    expect(defaultStreamTune({ jpegLock: true })).toMatchObject({ codec: 'Jpeg', suggested_codec: 'Jpeg' });
  });

  it('adaptive-on and rescue variants', () => {
    expect(adaptiveOnTune(60, false)).toMatchObject({ frameRate: 60, fps: 60, user_override: false, codec: 'H264', maxWidth: 1920 });
    const r = rescueTune(60, { width: 1280, height: 720 }, false);
    expect(r).toMatchObject({ frameRate: 60, fps: 60, maxWidth: 1280, maxHeight: 720, quality: 'hd', soft_tune: true, user_override: false, rescue: true, stream_cap_only: true });
  });
});

describe('viewport', () => {
  it.each([
    [390, 844, 3, { width: 886, height: 1920, dpr: 3 }],
    [844, 390, 3, { width: 1920, height: 886, dpr: 3 }],
    [375, 667, 1, { width: 720, height: 1280, dpr: 1 }],
    [375, 667, 2, { width: 750, height: 1334, dpr: 2 }],
    [375, 667, 0, { width: 720, height: 1280, dpr: 1 }],
    [375, 667, 5, { width: 1078, height: 1920, dpr: 3 }],
    [1920, 1080, 1, { width: 1920, height: 1080, dpr: 1 }],
  ])('%d × %d at dpr %d', (innerWidth, innerHeight, devicePixelRatio, want) => {
    expect(buildViewport({ innerWidth, innerHeight, devicePixelRatio })).toEqual({ ...want, cssWidth: innerWidth, cssHeight: innerHeight });
  });

  it('never divides by zero for an empty window', () => {
    const v = buildViewport({ innerWidth: 0, innerHeight: 0, devicePixelRatio: NaN });
    expect(v.cssWidth).toBe(1);
    expect(v.width % 2).toBe(0);
    expect(Number.isFinite(v.width) && Number.isFinite(v.height)).toBe(true);
  });
});

describe('requests for the user choices', () => {
  const base: StreamChoice = {
    frameRate: 60,
    quality: 'hd',
    resolutionMode: 'follow',
    adaptiveAtStart: false,
    frameRateOnly: false,
    host: null,
    h264Allowed: true,
  };
  const cases: [string, Partial<StreamChoice>, Record<string, unknown>, boolean][] = [
    ['hd, no host', {}, { quality: 'hd', maxWidth: 1920, maxHeight: 1080, jpeg_quality: 90, kbps: 10_000, resolution: 'follow', codec: 'H264', soft_tune: false }, true],
    ['clear, no host', { quality: 'clear', resolutionMode: '1920x1080' }, { quality: 'clear', maxWidth: 1280, maxHeight: 720, jpeg_quality: 84, kbps: 3_500, resolution: '1920x1080' }, false],
    ['original with colour fidelity', { quality: 'original' }, { quality: 'original', maxWidth: 2560, maxHeight: 1440, jpeg_quality: 95, kbps: 25_000, colorFidelity: true }, true],
    ['auto takes the mode cap', { quality: 'auto', host: { width: 2560, height: 1440 } }, { quality: 'hd', maxWidth: 2560, maxHeight: 1440, jpeg_quality: 90 }, true],
    ['mode 1280x720 on a 2560 host', { resolutionMode: '1280x720', host: { width: 2560, height: 1440 } }, { maxWidth: 1280, maxHeight: 720, jpeg_quality: 90, resolution: '1280x720' }, true],
    ['HiDPI mode from adaptive', { resolutionMode: '1280x720@hidpi', adaptiveAtStart: true, host: { width: 2560, height: 1440 } }, { maxWidth: 1280, maxHeight: 720, jpeg_quality: 96 }, true],
    ['frame rate alone on H.264', { frameRateOnly: true }, { soft_tune: true, codec: 'H264' }, true],
    ['without H.264', { h264Allowed: false }, { codec: 'Jpeg', suggested_codec: 'Jpeg', soft_tune: true }, true],
    ['small mode through the path floor', { quality: 'clear', resolutionMode: '320x200' }, { maxWidth: 480, maxHeight: 300 }, false],
  ];
  it.each(cases)('%s', (_n, over, want, viewport) => {
    const { payload, sendViewport } = streamSettingsPayload({ ...base, ...over });
    expect(payload).toMatchObject({ frameRate: 60, fps: 60, stream_cap_only: true, user_override: true, ...want });
    expect(sendViewport).toBe(viewport);
  });

  it('has colorFidelity only for original', () => {
    for (const quality of ['auto', 'clear', 'hd']) {
      expect(streamSettingsPayload({ ...base, quality }).payload).not.toHaveProperty('colorFidelity');
    }
  });
});

describe('recovery and promotion requests', () => {
  it('light recovery presets', () => {
    const size = streamRecovery.softTune.desktop;
    expect(softRecoveryTune(streamRecovery.softTune, size)).toEqual({
      frameRate: 30, fps: 30, quality: 'hd', codec: 'H264', suggested_codec: 'H264', maxWidth: 1920, maxHeight: 1080,
      jpeg_quality: 88, soft_tune: false, stream_cap_only: true,
    });
    expect(softRecoveryTune(streamRecovery.softTuneJpegFallback, size)).toMatchObject({ codec: 'Jpeg', jpeg_quality: 82, soft_tune: true });
  });

  it('promotion, re-promotion and the nudge', () => {
    expect(promoteTune('auto', 60, { width: 1920, height: 1080 }, qualityPresets.hd.kbps)).toEqual({
      quality: 'hd', frameRate: 60, fps: 60, codec: 'H264', suggested_codec: 'H264', maxWidth: 1920, maxHeight: 1080,
      kbps: 10_000, soft_tune: false, stream_cap_only: true, promote_h264: true, user_override: false,
    });
    expect(repromoteTune(60, { width: 1920, height: 1080 })).toMatchObject({ quality: 'hd', promote_h264: true, soft_tune: false });
    expect(nudgeTune(0)).toEqual({
      frameRate: 30, fps: 30, quality: 'hd', codec: 'H264', suggested_codec: 'H264', maxWidth: 1920, maxHeight: 1080,
      jpeg_quality: 88, soft_tune: true, stream_cap_only: true,
    });
    expect(nudgeTune(60)).toMatchObject({ frameRate: 60, fps: 60 });
  });
});

import { describe, expect, it } from 'vitest';
import {
  adaptiveTick,
  adaptiveTunePayload,
  bandFromLongEdge,
  decideAdaptiveTune,
  initialAdaptiveState,
  pickQualityBand,
  type AdaptiveInputs,
  type AdaptiveTickInputs,
} from './adaptive';

const base: AdaptiveInputs = {
  rtt: 30, fps: 30, loss: 0, frozenMs: 0, jitter: 5, score: 90, quality: 'hd', frameRate: 30, currentLong: 1920,
  lastJpegQuality: 90, host: null, lastSignature: '', sinceApplyMs: 1e9, h264Allowed: true,
};

describe('bands', () => {
  it.each<[number, string, string]>([
    [1280, 'original', 'clear'],
    [0, 'original', 'original'],
    [2100, 'clear', 'original'],
    [1920, 'hd', 'hd'],
    [1600, 'clear', 'hd'],
    [1500, 'clear', 'clear'],
    [0, 'clear', 'clear'],
  ])('edge %d with %s is %s', (edge, q, want) => expect(bandFromLongEdge(edge, q)).toBe(want));

  it.each<[number, number, number, string]>([
    [3000, 2, 95, 'clear'],
    [3000, 3, 95, 'hd'],
    [0, 30, 37, 'clear'],
    [0, 30, 88, 'original'],
    [0, 0, 88, 'original'],
    [400, 30, 95, 'hd'],
    [0, 10, 95, 'hd'],
    [0, 30, 52, 'hd'],
    [0, 30, 51, 'clear'],
  ])('frozen %d fps %d score %d picks %s', (frozen, fps, score, want) => expect(pickQualityBand(frozen, fps, score)).toBe(want));
});

describe('decideAdaptiveTune', () => {
  const cases: [string, Partial<AdaptiveInputs>, Record<string, unknown>][] = [
    ['cooldown after any apply', { sinceApplyMs: 6_999, score: 20 }, { direction: 'hold', reason: 'cooldown' }],
    ['frame-rate dip on a good link', { fps: 5, frozenMs: 100, score: 60, rtt: 100 }, { direction: 'hold', reason: 'fps_dip_hold' }],
    ['dip ignored on the clear band', { fps: 5, score: 60, currentLong: 1280 }, { direction: 'up', reason: 'hd', width: 1920, height: 1080 }],
    ['dip ignored with loss', { fps: 5, score: 60, loss: 8 }, { direction: 'hold', reason: 'stable' }],
    ['excellent link steps up', {}, { direction: 'up', reason: 'original', band: 'original', width: 2560, height: 1440, kbps: 25_000, jpegQuality: 95, codec: 'H264' }],
    ['mid frame rate stays', { fps: 10 }, { direction: 'hold', reason: 'stable' }],
    ['H.264 down keeps the band at 72 %', { score: 30 }, { direction: 'down', reason: 'soft_h264_kbps', band: 'hd', kbps: 7_200, width: 1920, height: 1080, jpegQuality: 90, codec: 'H264', signature: 'hd|1920x1080|30|q90|h264k7200' }],
    ['JPEG down softens to the floor', { score: 30, h264Allowed: false }, { direction: 'down', reason: 'soft_jpeg', jpegQuality: 78, kbps: 7_200, codec: 'Jpeg' }],
    ['JPEG already soft steps a band down', { score: 30, h264Allowed: false, lastJpegQuality: 80 }, { direction: 'down', reason: 'clear', band: 'clear', width: 1280, height: 720, jpegQuality: 84, kbps: 3_500, codec: 'Jpeg' }],
    ['soft JPEG step already applied', { score: 30, h264Allowed: false, lastSignature: 'hd|1920x1080|30|q78' }, { direction: 'down', reason: 'clear' }],
    ['JPEG quality restored on a good link', { score: 70, h264Allowed: false, lastJpegQuality: 78 }, { direction: 'up', reason: 'restore_jpeg', band: 'hd', jpegQuality: 90, kbps: 10_000 }],
    ['no restore on H.264', { score: 70, lastJpegQuality: 78 }, { direction: 'hold', reason: 'stable' }],
    ['frozen picture goes down', { frozenMs: 3_000, fps: 0 }, { direction: 'down', reason: 'soft_h264_kbps' }],
    ['host caps the size', { host: { width: 1440, height: 900 }, currentLong: 1700 }, { direction: 'up', reason: 'original', width: 1440, height: 900, longEdge: 1440 }],
    ['narrow host is ignored', { host: { width: 700, height: 500 } }, { width: 2560, height: 1440 }],
    ['same as the last applied', { score: 60, currentLong: 1280, lastSignature: 'hd|1920x1080|30|q90' }, { direction: 'hold', reason: 'stable' }],
    ['original band softens on H.264', { score: 60, currentLong: 2200 }, { direction: 'down', reason: 'soft_h264_kbps', band: 'original', kbps: 18_000, width: 2560, height: 1440 }],
    ['no frame rate set counts as 30', { frameRate: 0, score: 30 }, { fps: 30 }],
  ];
  it.each(cases)('%s', (_n, over, want) => {
    expect(decideAdaptiveTune({ ...base, ...over })).toMatchObject(want);
  });

  it('builds the payload of a decision', () => {
    const p = adaptiveTunePayload(decideAdaptiveTune({ ...base, score: 30 }));
    expect(p).toEqual({
      frameRate: 30, fps: 30, quality: 'hd', kbps: 7_200, suggested_kbps: 7_200, maxWidth: 1920, maxHeight: 1080, jpeg_quality: 90,
      resolution: '1080p', latencyMode: true, adaptive: true, codec: 'H264', suggested_codec: 'H264', soft_tune: true,
      stream_cap_only: true, adaptive_reason: 'soft_h264_kbps',
    });
    const up = adaptiveTunePayload(decideAdaptiveTune({ ...base, score: 60, currentLong: 1280 }));
    expect(up).toMatchObject({ resolution: '1080p', soft_tune: false, adaptive_reason: 'hd' });
    const clear = adaptiveTunePayload(decideAdaptiveTune({ ...base, score: 30, h264Allowed: false, lastJpegQuality: 80 }));
    expect(clear).toMatchObject({ resolution: '720p', soft_tune: true, codec: 'Jpeg' });
  });
});

describe('adaptive loop stepping', () => {
  const tick: AdaptiveTickInputs = {
    rtt: 30, fps: 30, loss: 0, frozenMs: 0, jitter: 5, score: 90, quality: 'hd', frameRate: 30, host: null,
    h264Allowed: true, picture: { width: 0, height: 0 },
  };
  /** Runs ticks every 2 s from t0 and gives the times at which a request went out. */
  function run(state = initialAdaptiveState(), inputs: Partial<AdaptiveTickInputs>, ticks: number, t0 = 100_000) {
    const sent: { at: number; reason: unknown }[] = [];
    for (let k = 0; k < ticks; k++) {
      const at = t0 + k * 2_000;
      const r = adaptiveTick(state, at, { ...tick, ...inputs });
      if (r.payload) sent.push({ at: at - t0, reason: r.payload.adaptive_reason });
    }
    return { state, sent };
  }

  it('steps up after three like decisions', () => {
    const { sent, state } = run(undefined, {}, 4);
    expect(sent).toEqual([{ at: 4_000, reason: 'original' }]);
    expect(state.currentLong).toBe(2560);
    expect(state.lastSignature).toBe('original|2560x1440|30|q95');
  });

  it('waits 14 s after a down-step and 9 s after an up-step before stepping up', () => {
    const s = initialAdaptiveState();
    s.lastDownAt = 100_000 - 8_000;
    // decisions at 0, 2, 4 count; 14 s since the down-step first holds at +6 s
    expect(run(s, {}, 5).sent).toEqual([{ at: 6_000, reason: 'original' }]);
    const s2 = initialAdaptiveState();
    s2.lastUpAt = 100_000 - 2_000;
    expect(run(s2, {}, 5).sent).toEqual([{ at: 8_000, reason: 'original' }]);
  });

  it('a hold in between restarts the count', () => {
    const s = initialAdaptiveState();
    run(s, {}, 2);
    run(s, { fps: 10 }, 1, 104_000);
    expect(run(s, {}, 3, 106_000).sent).toEqual([{ at: 4_000, reason: 'original' }]);
  });

  it('steps down after two like decisions and 5 s since the last down-step', () => {
    const s = initialAdaptiveState();
    s.lastJpegQuality = 80;
    const { sent } = run(s, { score: 30, h264Allowed: false }, 3);
    expect(sent).toEqual([{ at: 2_000, reason: 'clear' }]);
  });

  it('a lasting H.264 down condition sends once and keeps moving the last down time', () => {
    const s = initialAdaptiveState();
    const { sent } = run(s, { score: 30 }, 12);
    expect(sent).toEqual([{ at: 0, reason: 'soft_h264_kbps' }]);
    expect(s.lastDownAt).toBe(100_000 + 20_000);
    expect(s.lastApplyAt).toBe(100_000);
    // the link recovers: up-steps wait 14 s after that last down time
    const up = run(s, {}, 9, 124_000);
    expect(up.sent).toEqual([{ at: 10_000, reason: 'original' }]);
  });

  it('takes a measured long side over 400 as the current long edge', () => {
    const s = initialAdaptiveState();
    adaptiveTick(s, 100_000, { ...tick, fps: 10, picture: { width: 1280, height: 720 } });
    expect(s.currentLong).toBe(1280);
    adaptiveTick(s, 102_000, { ...tick, fps: 10, picture: { width: 400, height: 300 } });
    expect(s.currentLong).toBe(1280);
  });
});

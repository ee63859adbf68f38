import { describe, expect, it } from 'vitest';
import { normalizeStreamStats } from './streamStats';
import { streamHudText } from './streamHud';

describe('stream-stats', () => {
  it('reads each field under either key; bad numbers are 0, bad texts none', () => {
    expect(
      normalizeStreamStats({
        fps: 29.5, kbps: '800', width: 1920, height: null, target_fps: 30, targetKbps: 8000, jpeg_q: 78,
        frames_sent: 120, adaptive_action: 'down', adaptiveReason: 7, encode_ms: Infinity, encodeMs: 4.2,
      }),
    ).toEqual({
      fps: 29.5, kbps: 0, width: 1920, height: 0, targetFps: 30, targetKbps: 8000, jpegQ: 78,
      framesSent: 120, adaptiveAction: 'down', adaptiveReason: null, encodeMs: 4.2,
    });
  });

  it.each([null, 'x', [1, 2], 42])('a payload of %j gives all zero', (p) => {
    expect(normalizeStreamStats(p)).toMatchObject({ fps: 0, width: 0, adaptiveAction: null });
  });
});

describe('stream HUD line', () => {
  it.each([
    [{ fps: 0, width: 0, height: 0, codec: null, rttMs: 0 }, '检测中…'],
    [{ fps: 29.6, width: 1920, height: 1080, codec: 'H264', rttMs: 41.6 }, '1920×1080 · 30fps · H264 · 42ms'],
    [{ fps: 0, width: 1280, height: 0, codec: 'jpeg', rttMs: 0 }, 'JPG'],
    [{ fps: 12, width: 0, height: 0, codec: 'hevc', rttMs: 0 }, '12fps · H265'],
    [{ fps: 0, width: 0, height: 0, codec: 'avc1.42E028', rttMs: 8 }, 'H264 · 8ms'],
    [{ fps: 0, width: 0, height: 0, codec: 'MJPG', rttMs: 0 }, 'JPG'],
    [{ fps: 0, width: 0, height: 0, codec: 'VP8', rttMs: 0 }, '检测中…'],
  ])('%j reads %s', (input, text) => {
    expect(streamHudText(input)).toBe(text);
  });
});

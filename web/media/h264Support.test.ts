import { describe, expect, it } from 'vitest';
import { H264Capability, h264AllowedFor } from './h264Support';
import { fakeDecoderApi, flush } from './testing/fakes';

describe('H.264 capability', () => {
  it('runs one probe at a time, tries the fourth string, and keeps its answer', async () => {
    const fake = fakeDecoderApi({ supported: ['avc1.42001f'] });
    fake.holdChecks();
    const cap = new H264Capability(() => fake.api);
    expect(cap.decodable()).toBe(true);
    const a = cap.probe();
    const b = cap.probe();
    expect(b).toBe(a);
    for (let i = 0; i < 4; i++) {
      await flush();
      fake.answer(i);
    }
    expect(await a).toBe(true);
    expect(fake.checks.map((c) => c.config)).toEqual(
      ['avc1.42E028', 'avc1.4D4028', 'avc1.640028', 'avc1.42001f'].map((codec) => ({ codec, optimizeForLatency: true })),
    );
    expect(await cap.probe()).toBe(true);
    expect(fake.checks).toHaveLength(4);
  });

  it('answers false without a decoder or a supported string', async () => {
    expect(await new H264Capability(() => null).probe()).toBe(false);
    const none = new H264Capability(() => fakeDecoderApi({ supported: [], throwing: ['avc1.42E028'] }).api);
    expect(await none.probe()).toBe(false);
    expect(none.decodable()).toBe(false);
  });

  it.each([
    ['desktop', true, 'Mozilla/5.0 (X11; Linux x86_64)', false, true],
    ['desktop, locked', false, 'Mozilla/5.0 (X11; Linux x86_64)', true, true],
    ['desktop without a decoder', false, 'Mozilla/5.0 (X11; Linux x86_64)', false, false],
    ['an Android phone', true, 'Mozilla/5.0 (Linux; Android 14; Pixel 8)', false, true],
    ['an Android emulator', false, 'Mozilla/5.0 (Linux; Android 14; sdk_gphone64_x86_64)', false, true],
    ['a generic Android build', false, 'Mozilla/5.0 (Linux; ANDROID 9; Generic x86)', false, true],
  ])('%s: H.264 allowed is %s', (_, expected, ua, lock, decodable) => {
    expect(h264AllowedFor(lock, ua, decodable)).toBe(expected);
  });
});

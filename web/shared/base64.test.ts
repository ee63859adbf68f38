import { describe, expect, it } from 'vitest';
import { base64ToBytes, bytesToBase64, tryBase64ToBytes } from './base64';

const bytes = (n: number) => Uint8Array.from({ length: n }, (_, i) => (i * 7919 + 13) & 0xff);

describe('base64', () => {
  // Sizes around the slice the binary text is built in: padding may only ever close the whole text.
  it.each([0, 1, 2, 3, 4095, 4097, 0x8000 - 1, 0x8000 + 1, 3 * 0x8000 + 2])('%i bytes agree with Node and round-trip', (n) => {
    const data = bytes(n);
    const text = bytesToBase64(data);
    expect(text).toBe(Buffer.from(data).toString('base64'));
    expect(base64ToBytes(text)).toEqual(data);
    expect(tryBase64ToBytes(text)).toEqual(data);
  });

  it.each(['AQI', 'AQ==AQ==', 'A Q==', '@@@@', 'AQ=='.slice(1)])('tryBase64ToBytes refuses %j', (text) => {
    expect(tryBase64ToBytes(text)).toBeNull();
  });
});

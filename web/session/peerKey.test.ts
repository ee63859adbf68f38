import { describe, expect, it } from 'vitest';
import { readPeerKey } from './peerKey';

const KEY = 'ab'.repeat(32);

describe('readPeerKey', () => {
  it.each([
    ['0X' + 'AB'.repeat(32), KEY],
    ['0x' + 'ab'.repeat(32), KEY],
    ['  ' + 'Ab'.repeat(32) + ' ', KEY],
    ['0x ' + 'AB'.repeat(32) + '\n', KEY],
  ])('takes %j', (raw, hex) => {
    expect(readPeerKey(raw)).toEqual({ ok: true, hex });
  });

  // The prefix is dropped before the blanks: a blank in front of it leaves it part of the key.
  it.each([
    [' 0X' + 'AB'.repeat(32), 66, '0x' + 'ab'.repeat(7)],
    ['a'.repeat(63), 63, 'a'.repeat(16)],
    ['a'.repeat(65), 65, 'a'.repeat(16)],
    ['g' + 'a'.repeat(63), 64, 'g' + 'a'.repeat(15)],
    ['z'.repeat(64), 64, 'z'.repeat(16)],
    ['', 0, ''],
    [42, 0, ''],
    [undefined, 0, ''],
  ])('refuses %j', (raw, length, head) => {
    expect(readPeerKey(raw)).toEqual({ ok: false, length, head });
  });
});

import { afterEach, describe, expect, it, vi } from 'vitest';
import { buildConfig } from '../lib/config';
import { apiHostOf, getTurnIceServers, iceServersFromAnswer } from './turn';

afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe('TURN credentials', () => {
  it('rewrites a localhost TURN URL to a public API host', () => {
    const answer = { urls: ['turn://localhost:3478?transport=udp', ''], username: 'u', credential: 'c' };
    expect(iceServersFromAnswer(answer, apiHostOf('https://api.example.com'))).toEqual([
      { urls: ['turn://api.example.com:3478?transport=udp'], username: 'u', credential: 'c' },
    ]);
  });

  it('leaves hosts that merely begin with localhost, and everything on an emulator base', () => {
    const answer = { iceServers: [{ urls: 'turn://localhost.example.net:3478' }, { urls: 'stun://127.0.0.1' }] };
    expect(iceServersFromAnswer(answer, 'api.example.com')).toEqual([
      { urls: 'turn://localhost.example.net:3478' },
      { urls: 'stun://api.example.com' },
    ]);
    expect(apiHostOf('http://10.0.2.2:8080')).toBeNull();
    expect(iceServersFromAnswer(answer, null)[1]).toEqual({ urls: 'stun://127.0.0.1' });
  });

  it.each([
    ['turn:localhost:3478?transport=udp', 'turn:api.example.com:3478?transport=udp'],
    ['turns:127.0.0.1:5349', 'turns:api.example.com:5349'],
    ['stun:LOCALHOST', 'stun:api.example.com'],
    ['turn://127.0.0.1:3478', 'turn://api.example.com:3478'],
    ['turn:localhost.example.net:3478', 'turn:localhost.example.net:3478'],
    ['turn:turn.example.net:3478?peer=localhost:1', 'turn:turn.example.net:3478?peer=localhost:1'],
  ])('rewrites %s to %s', (url, rewritten) => {
    expect(iceServersFromAnswer({ iceServers: [{ urls: url }] }, 'api.example.com')).toEqual([{ urls: rewritten }]);
  });

  it('skips entries without URLs and gives an empty list for no servers', () => {
    expect(iceServersFromAnswer({ iceServers: [{ urls: [] }, { username: 'x' }] }, null)).toEqual([]);
    expect(iceServersFromAnswer({}, null)).toEqual([]);
    expect(iceServersFromAnswer(null, null)).toEqual([]);
  });

  it('fails after 3 s with "TURN credentials timeout"', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    buildConfig.apiBase = 'http://127.0.0.1:8080';
    vi.stubGlobal('fetch', () => new Promise(() => {}));
    const pending = getTurnIceServers().catch((e) => e.message);
    await vi.advanceTimersByTimeAsync(3000);
    expect(await pending).toBe('TURN credentials timeout');
  });
});

// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useAuthStore } from '../auth/authStore';
import { buildConfig } from '../lib/config';
import { deriveFingerprint } from './fingerprint';
import { getDeviceInfo, listDevices, resetDeviceInfoForTests, sendHeartbeat } from './identity';

let files: Map<string, string>;
let fetched: string[];

function shell() {
  files = new Map();
  window.__TELVANE_IPC__ = {
    invoke: async (cmd, payload) => {
      const p = payload as { path: string; contents?: string };
      if (cmd === 'fs.read_text_file') {
        if (!files.has(p.path)) throw `failed to open file at path: ${p.path}`;
        return files.get(p.path);
      }
      if (cmd === 'fs.write_text_file') return void files.set(p.path, p.contents!);
      if (cmd === 'fs.mkdir') return null;
      throw `Command ${cmd} not found`;
    },
  };
  window.__TELVANE_OS__ = { type: 'linux', version: '6.1' };
}

function serve(handler: (url: string, init: RequestInit) => Response) {
  fetched = [];
  vi.stubGlobal('fetch', async (url: string, init: RequestInit) => {
    fetched.push(`${init.method ?? 'GET'} ${url.replace(buildConfig.apiBase, '')}`);
    return handler(url, init);
  });
}

beforeEach(() => {
  localStorage.clear();
  resetDeviceInfoForTests();
  buildConfig.apiBase = 'http://127.0.0.1:8080';
  useAuthStore.setState({ accessToken: 't', user: { id: 'u' } });
});
afterEach(() => {
  delete window.__TELVANE_IPC__;
  delete window.__TELVANE_OS__;
  vi.unstubAllGlobals();
});

describe('device identity', () => {
  it('derives "m-" and 16 letters and digits', () => {
    const fp = deriveFingerprint(['ua', '1x1', 'en', 'UTC', 'r1']);
    expect(fp).toMatch(/^m-[a-z0-9]{16}$/);
    expect(deriveFingerprint(['ua', '1x1', 'en', 'UTC', 'r2'])).not.toBe(fp);
  });

  it('replaces a fingerprint file that is too short, and reads it back on the next start', async () => {
    shell();
    files.set('Telvane/device-fp.txt', 'm-123');
    const first = await getDeviceInfo();
    expect(first.hwFingerprint).toMatch(/^m-[a-z0-9]{16}$/);
    expect(files.get('Telvane/device-fp.txt')).toBe(first.hwFingerprint);
    expect(localStorage.getItem('local:hwFingerprint')).toBe(first.hwFingerprint);
    expect(first).toMatchObject({ os: 'linux', osVersion: '6.1', appVersion: '0.2.12', hostname: null, deviceName: '移动设备' });
    resetDeviceInfoForTests();
    localStorage.clear();
    expect((await getDeviceInfo()).hwFingerprint).toBe(first.hwFingerprint);
  });

  it('computes once for concurrent callers', async () => {
    shell();
    const [a, b] = await Promise.all([getDeviceInfo(), getDeviceInfo()]);
    expect(a).toBe(b);
  });

  it.each([
    [500, 100],
    [0, 1],
    [20, 20],
  ])('listDevices with page size %i asks for %i', async (size, asked) => {
    serve(() => new Response('{"items":[]}'));
    await listDevices(1, size);
    expect(fetched).toEqual([`GET /api/devices?page=1&pageSize=${asked}`]);
  });

  it('finds its own id for the heartbeat by fingerprint and forgets it on failure', async () => {
    localStorage.setItem('local:hwFingerprint', 'm-abcdefgh12');
    serve((url) => {
      if (url.includes('/api/devices?')) {
        return new Response(JSON.stringify({ items: [{ id: 'x' }, { id: 'd7', hwFingerprint: 'm-abcdefgh12' }] }));
      }
      return new Response('', { status: url.includes('/d7/') && fetched.length < 3 ? 200 : 500 });
    });
    await sendHeartbeat();
    expect(fetched).toEqual(['GET /api/devices?page=1&pageSize=50', 'POST /api/devices/d7/heartbeat']);
    expect(localStorage.getItem('dravik/selfDeviceId')).toBe('d7');
    await sendHeartbeat();
    expect(localStorage.getItem('dravik/selfDeviceId')).toBeNull();
  });

  it('gives up the heartbeat silently without a fingerprint', async () => {
    serve(() => new Response('{}'));
    await sendHeartbeat();
    expect(fetched).toEqual([]);
  });
});

import { describe, expect, it } from 'vitest';
import { probeTurnHealth, turnHosts } from './turnHealth';
import type { IceServer } from '../shared/api/turn';

function deps(answer: IceServer[] | Error, o: { forced?: boolean; ms?: number } = {}) {
  let t = 1000;
  return {
    getIceServers: async () => {
      t += o.ms ?? 37;
      if (answer instanceof Error) throw answer;
      return answer;
    },
    apiBase: () => 'https://api.example.com',
    forceRelay: () => o.forced ?? false,
    now: () => t,
  };
}

describe('relay test', () => {
  it('names each host once, in lower case, from every URL form', () => {
    expect(
      turnHosts([
        'turn:TURN.Example.com:3478?transport=udp',
        'turns:turn.example.com:5349',
        'stun:stun.example.net',
        'turn://relay.example.org:3478',
        'turn:/odd.example.org',
        'turn:[::1]:3478',
        'https://x',
        'nonsense',
      ]),
    ).toEqual(['turn.example.com', 'stun.example.net', 'relay.example.org', 'odd.example.org', '::1', 'x']);
  });

  it('is ready with servers, and says so when relaying is forced', async () => {
    const servers = [{ urls: ['turn:a.example.com:3478', 'turns:a.example.com:5349'] }, { urls: 'stun:b.example.com' }];
    expect(await probeTurnHealth(deps(servers))).toEqual({
      ok: true,
      summary: '中转就绪',
      detail: '3 条地址 · a.example.com, b.example.com · 37ms · API https://api.example.com',
      urlCount: 3,
      hosts: ['a.example.com', 'b.example.com'],
      latencyMs: 37,
      forceRelay: false,
    });
    expect((await probeTurnHealth(deps(servers, { forced: true }))).summary).toBe('中转就绪 · 已强制使用');
  });

  it('flags a loopback host even beside good ones', async () => {
    const r = await probeTurnHealth(deps([{ urls: ['turn:good.example.com:3478', 'turn:127.0.0.1:3478'] }]));
    expect(r).toMatchObject({
      ok: false,
      summary: '中转地址异常',
      detail: '返回了本机地址（good.example.com, 127.0.0.1），手机无法连上。请检查服务端 TURN_HOST',
      urlCount: 2,
    });
  });

  it.each([
    [[], '中转未配置', '服务器未返回 TURN 地址，跨网远控可能不稳定'],
    [new Error('TURN credentials timeout'), '中转检测失败', '获取中转凭证超时，请检查网络与登录状态'],
    [new Error('x'.repeat(200)), '中转检测失败', 'x'.repeat(120)],
  ] as Array<[IceServer[] | Error, string, string]>)('reports a failure as a result (%#)', async (answer, summary, detail) => {
    const r = await probeTurnHealth(deps(answer, { ms: 3000 }));
    expect(r).toMatchObject({ ok: false, summary, detail, urlCount: 0, hosts: [], latencyMs: 3000, forceRelay: false });
  });
});

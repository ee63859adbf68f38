import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { REMOTE_TIMEOUT_MS, REMOTE_TIMEOUT_TEXT, RemoteRequests, remoteRequestId, remoteRequests } from './remoteRequests';
import { listRemoteDir, MAX_RESULT_CHARS, runRemoteCommand } from './remoteTools';

type Msg = { kind: string; payload: Record<string, unknown> };
let sent: Msg[];
const send = (m: { kind: string; payload: unknown }) => void sent.push(m as Msg);

beforeEach(() => {
  vi.useFakeTimers();
  sent = [];
});
afterEach(() => {
  remoteRequests.dropAll();
  vi.useRealTimers();
});

describe('remote requests', () => {
  it('makes ids of the kind, the time in base 36 and 6 random characters', () => {
    expect(remoteRequestId('remote-fs', 36 ** 3)).toMatch(/^remote-fs-1000-[0-9a-z]{6}$/);
  });

  it('settle only their own id and kind, each with its data or the whole payload', async () => {
    const r = new RemoteRequests();
    const a = r.send(send, 'remote-fs', { op: 'list', path: 'roots' });
    const b = r.send(send, 'remote-shell', { op: 'open' });
    const [ida, idb] = sent.map((m) => m.payload.requestId as string);
    expect(sent[0]).toEqual({ kind: 'remote-fs', payload: { op: 'list', path: 'roots', requestId: ida } });

    expect(r.handle({ kind: 'remote-fs', payload: { requestId: idb, ok: true } })).toBe(false);
    expect(r.handle({ kind: 'remote-fs', payload: { requestId: ida, op: 'stream', data: 1 } })).toBe(false);
    expect(r.handle({ kind: 'remote-fs', payload: { requestId: 'other', ok: true } })).toBe(false);
    expect(r.handle({ kind: 'remote-fs' })).toBe(false);
    expect(r.handle({ kind: 'pubkey', payload: { requestId: ida } })).toBe(false);
    expect(r.handle(null)).toBe(false);
    expect(r.size).toBe(2);

    expect(r.handle({ kind: 'remote-shell', payload: { requestId: idb, ok: true, shellId: 's1' } })).toBe(true);
    expect(await b).toEqual({ requestId: idb, ok: true, shellId: 's1' });
    expect(r.handle({ kind: 'remote-fs', payload: { requestId: ida, ok: true, data: { entries: [] } } })).toBe(true);
    expect(await a).toEqual({ entries: [] });
    expect(r.handle({ kind: 'remote-fs', payload: { requestId: ida, ok: true } })).toBe(false);
  });

  it.each([
    [{ ok: false, error: 'denied' }, 'denied'],
    [{ ok: false }, '远程失败'],
    [{ ok: false, error: { html: '<b>' } }, '远程失败'],
    [{ ok: false, error: 'x'.repeat(10_000) }, 'x'.repeat(500)],
  ])('a reply %j fails with %s', async (reply, text) => {
    const r = new RemoteRequests();
    const p = r.send(send, 'remote-fs', {});
    r.handle({ kind: 'remote-fs', payload: { ...reply, requestId: sent[0].payload.requestId } });
    await expect(p).rejects.toThrow(text);
  });

  it('time out after 20 s; a late reply is ignored', async () => {
    const r = new RemoteRequests();
    const p = r.send(send, 'remote-fs', {});
    const caught = p.catch((e: Error) => e.message);
    vi.advanceTimersByTime(REMOTE_TIMEOUT_MS - 1);
    expect(r.size).toBe(1);
    vi.advanceTimersByTime(1);
    expect(await caught).toBe(REMOTE_TIMEOUT_TEXT);
    expect(r.handle({ kind: 'remote-fs', payload: { requestId: sent[0].payload.requestId, ok: true } })).toBe(false);
  });

  it('a send that throws fails at once and leaves nothing pending', async () => {
    const r = new RemoteRequests();
    await expect(
      r.send(() => {
        throw new Error('socket gone');
      }, 'remote-fs', {}),
    ).rejects.toThrow('socket gone');
    expect(r.size).toBe(0);
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe('remote tools', () => {
  const reply = (m: Msg, payload: Record<string, unknown>) => remoteRequests.handle({ kind: m.kind, payload: { requestId: m.payload.requestId, ...payload } });

  it('list a folder, roots when the path is empty, and show the answer as indented JSON', async () => {
    const out = listRemoteDir(send, '');
    expect(sent[0].payload).toMatchObject({ op: 'list', path: 'roots' });
    reply(sent[0], { ok: true, data: { entries: ['C:\\'] } });
    expect(await out).toBe('{\n  "entries": [\n    "C:\\\\"\n  ]\n}');

    const big = listRemoteDir(send, 'x');
    reply(sent[1], { ok: true, data: 'y'.repeat(MAX_RESULT_CHARS * 2) });
    expect((await big).length).toBe(MAX_RESULT_CHARS + 2);
  });

  it('open a shell and write the command with a line feed', async () => {
    const out = runRemoteCommand(send, 'ver');
    reply(sent[0], { ok: true, data: { shellId: 'abcdef123456' } });
    await vi.waitFor(() => expect(sent.length).toBe(2));
    expect(sent[1].payload).toMatchObject({ op: 'write', shellId: 'abcdef123456', data: 'ver\n' });
    reply(sent[1], { ok: true });
    expect(await out).toBe('已写入电脑终端（abcdef12…）');
  });

  it.each([[{}], [{ shellId: '' }], [{ shellId: { x: 1 } }]])('refuse a shell answer %j without an id', async (data) => {
    const out = runRemoteCommand(send, 'ver');
    reply(sent[0], { ok: true, data });
    expect(await out).toBe('无法打开远端终端');
    expect(sent.length).toBe(1);
  });
});

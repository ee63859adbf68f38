import { describe, expect, it } from 'vitest';
import { type WaitInputs, waitPhase, waitTexts, WaitWatch } from './waitWatch';

const base: WaitInputs = {
  sigStatus: 'joined-ack',
  kexDone: false,
  confirm: 'accepted',
  chOpen: false,
  hasVideo: false,
  gaveUp: false,
  linkBroken: false,
  ice: 'new',
  lastVideoAt: 0,
  decryptFailures: 0,
};

describe('wait phases', () => {
  it.each<[string, Partial<WaitInputs>, string]>([
    ['signalling connecting', { sigStatus: 'connecting' }, 'signalling'],
    ['signalling reconnecting', { sigStatus: 'reconnecting' }, 'signalling'],
    ['joined, no peer key', {}, 'peer'],
    ['consent asked', { confirm: 'waiting' }, 'consent'],
    ['keyed, no channel', { kexDone: true }, 'channel'],
    ['keyed, signalling down, no channel', { kexDone: true, sigStatus: 'reconnecting' }, 'channel'],
    ['channel, no picture', { kexDone: true, chOpen: true }, 'picture'],
    ['running', { kexDone: true, chOpen: true, hasVideo: true, sigStatus: 'reconnecting' }, 'live'],
    ['refused', { confirm: 'rejected' }, 'ended'],
    ['consent timed out', { confirm: 'timeout' }, 'ended'],
    ['recovery gave up', { kexDone: true, chOpen: true, hasVideo: true, gaveUp: true }, 'ended'],
  ])('%s', (_name, over, phase) => expect(waitPhase({ ...base, ...over })).toBe(phase));
});

describe('the wait watch', () => {
  it.each<[string, Partial<WaitInputs>, number, string]>([
    ['no signalling', { sigStatus: 'connecting' }, 20_000, waitTexts.signalling],
    ['no peer', {}, 20_000, waitTexts.peer],
    ['no channel', { kexDone: true, ice: 'checking' }, 20_000, waitTexts.channel('checking')],
    ['no picture', { kexDone: true, chOpen: true }, 20_000, waitTexts.picture],
  ])('%s: nothing before the bound, its text at it', (_name, over, bound, text) => {
    const w = new WaitWatch();
    const i = { ...base, ...over };
    expect(w.tick(i, 1_000, null)).toBeNull();
    expect(w.tick(i, 1_000 + bound - 1, null)).toBeNull();
    expect(w.tick(i, 1_000 + bound, null)).toEqual({ show: text });
    // shown once, then left alone
    expect(w.tick(i, 1_000 + bound + 1_000, text)).toBeNull();
  });

  it('takes its text back when the phase moves on, and starts the next phase clock then', () => {
    const w = new WaitWatch();
    w.tick(base, 0, null);
    expect(w.tick(base, 20_000, null)).toEqual({ show: waitTexts.peer });
    const keyed = { ...base, kexDone: true };
    expect(w.tick(keyed, 25_000, waitTexts.peer)).toEqual({ clear: waitTexts.peer });
    expect(w.tick(keyed, 44_999, null)).toBeNull();
    expect(w.tick(keyed, 45_000, null)).toEqual({ show: waitTexts.channel('new') });
  });

  it('a step back keeps the text; the step back has its own bound', () => {
    const w = new WaitWatch();
    w.tick(base, 0, null);
    expect(w.tick(base, 20_000, null)).toEqual({ show: waitTexts.peer });
    const dropped = { ...base, sigStatus: 'reconnecting' };
    expect(w.tick(dropped, 21_000, waitTexts.peer)).toBeNull();
    expect(w.tick(base, 22_000, waitTexts.peer)).toBeNull();
    expect(w.tick(dropped, 23_000, waitTexts.peer)).toBeNull();
    expect(w.tick(dropped, 43_000, waitTexts.peer)).toEqual({ show: waitTexts.signalling });
  });

  it('never covers another failure, and leaves a text it did not show', () => {
    const w = new WaitWatch();
    w.tick(base, 0, null);
    expect(w.tick(base, 30_000, 'turn: TURN credentials timeout')).toBeNull();
    const other = new WaitWatch();
    other.tick({ ...base, kexDone: true }, 0, null);
    expect(other.tick({ ...base, kexDone: true, chOpen: true, hasVideo: true }, 1_000, 'signal:offer: boom')).toBeNull();
  });

  it('under a picture: the link broken and no picture for 12 s; pictures again take it back', () => {
    const w = new WaitWatch();
    const live = { ...base, kexDone: true, chOpen: true, hasVideo: true, lastVideoAt: 100_000 };
    expect(w.tick({ ...live, linkBroken: true }, 111_999, null)).toBeNull();
    expect(w.tick(live, 130_000, null)).toBeNull(); // not broken: the frozen-picture recovery has it
    expect(w.tick({ ...live, linkBroken: true }, 112_000, null)).toEqual({ show: waitTexts.linkLost });
    expect(w.tick({ ...live, lastVideoAt: 140_000 }, 140_100, waitTexts.linkLost)).toEqual({ clear: waitTexts.linkLost });
    // the connection's own failure report gives way to the plain text; other failures do not
    const failed = 'rtc-connection: connection failed (ice=disconnected, signaling=have-local-offer)';
    expect(w.tick({ ...live, linkBroken: true }, 160_000, failed)).toEqual({ show: waitTexts.linkLost });
    expect(w.tick({ ...live, linkBroken: true }, 161_000, 'decrypt: boom')).toBeNull();
  });

  it('no picture text while messages arrive that do not open: the decrypt error speaks then', () => {
    const w = new WaitWatch();
    const open = { ...base, kexDone: true, chOpen: true, decryptFailures: 3 };
    w.tick(open, 0, null);
    expect(w.tick(open, 30_000, null)).toBeNull();
  });

  it('a retry starts the clock again', () => {
    const w = new WaitWatch();
    w.tick(base, 0, null);
    w.restart(15_000);
    expect(w.tick(base, 20_000, null)).toBeNull();
    expect(w.tick(base, 35_000, null)).toEqual({ show: waitTexts.peer });
  });

  it.each([
    [waitTexts.signalling, 'network', '网络不稳定'],
    [waitTexts.peer, 'offline', '电脑当前不在线'],
    [waitTexts.channel('new'), 'network', '网络不稳定'],
    [waitTexts.picture, 'permission', '电脑权限未就绪'],
  ])('%s is shown as the %s problem', async (text, kind, title) => {
    const { classifyProblem } = await import('./screenRules');
    expect(classifyProblem(text, 'accepted', 'joined-ack')).toMatchObject({ kind, title });
  });

  it('over a picture the texts offer reconnect and leave on the error line', async () => {
    const { errorLineOffersReconnect } = await import('./screenRules');
    for (const t of [waitTexts.signalling, waitTexts.channel('disconnected'), waitTexts.picture, waitTexts.linkLost]) {
      expect(errorLineOffersReconnect(t)).toBe(true);
    }
  });
});

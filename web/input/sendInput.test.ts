import { describe, expect, it, vi } from 'vitest';
import { keyDown, keyUp, mouseDown, mouseMove, mouseUp } from './inputEvent';
import { createInputEventSender, type InputLink } from './sendInput';

function setup(over: Partial<Record<keyof InputLink, unknown>> = {}) {
  let t = 10_000;
  const sent: Uint8Array[] = [];
  const state = { sessionId: 's-1', enabled: true, open: true, kex: true, buffered: 0, accept: true };
  const link: InputLink = {
    sessionId: () => state.sessionId,
    inputEnabled: () => state.enabled,
    ctrlOpen: () => state.open,
    kexDone: () => state.kex,
    ctrlBufferedAmount: () => state.buffered,
    sendCtrl: (b) => {
      sent.push(b);
      return state.accept;
    },
    ...(over as Partial<InputLink>),
  };
  const encrypt = vi.fn(async (_id: string, json: string) => btoa(`sealed:${json}`));
  const toast = vi.fn();
  const log = vi.fn();
  const send = createInputEventSender({ link, encrypt, showToast: toast, log, now: () => t });
  return {
    state,
    sent,
    encrypt,
    toast,
    log,
    send,
    tick: (ms: number) => (t += ms),
    text: () => sent.map((b) => new TextDecoder().decode(b)),
  };
}

describe('sendInputEvent', () => {
  it('seals events handed over together at once, and sends them in the order they were handed', async () => {
    const s = setup();
    const seals: Array<() => void> = [];
    s.encrypt.mockImplementation((_id: string, json: string) => new Promise((resolve) => seals.push(() => resolve(btoa(`sealed:${json}`)))));
    const all = Promise.all([s.send(mouseMove(1, 2)), s.send(mouseDown('Left')), s.send(mouseUp('Left'))]);
    await Promise.resolve();
    expect(s.encrypt).toHaveBeenCalledTimes(3);
    // The seals come back last first; nothing may overtake what was handed before it.
    seals[2]();
    seals[1]();
    await new Promise((r) => setTimeout(r, 0));
    expect(s.sent).toEqual([]);
    seals[0]();
    await all;
    expect(s.text()).toEqual(['sealed:{"MouseMove":{"x":1,"y":2}}', 'sealed:{"MouseDown":{"button":"Left"}}', 'sealed:{"MouseUp":{"button":"Left"}}']);
    expect(s.send.remoteHeld().buttons).toEqual([]);
  });

  it('seals a gated event at once and sends it when the gate opens, still in order and still only when allowed', async () => {
    const s = setup();
    let open = () => {};
    const gate = new Promise<void>((resolve) => (open = resolve));
    const all = Promise.all([s.send(mouseMove(1, 1)), s.send(mouseMove(1, 1), gate), s.send(mouseDown('Left'), gate), s.send(keyDown('KeyA'))]);
    await new Promise((r) => setTimeout(r, 0));
    expect(s.encrypt).toHaveBeenCalledTimes(4);
    // What was handed after the gated events waits for them.
    expect(s.text()).toEqual(['sealed:{"MouseMove":{"x":1,"y":1}}']);
    open();
    await all;
    expect(s.text().slice(1)).toEqual(['sealed:{"MouseMove":{"x":1,"y":1}}', 'sealed:{"MouseDown":{"button":"Left"}}', 'sealed:{"KeyDownCode":{"code":"KeyA"}}']);

    // Input locked, or another session, while the gate was shut: the sealed press stays here.
    for (const patch of [{ enabled: false }, { sessionId: 's-2' }]) {
      const t = setup();
      let release = () => {};
      const pressed = t.send(mouseDown('Left'), new Promise<void>((resolve) => (release = resolve)));
      await new Promise((r) => setTimeout(r, 0));
      Object.assign(t.state, patch);
      release();
      await pressed;
      expect(t.sent).toEqual([]);
      expect(t.send.remoteHeld().buttons).toEqual([]);
      expect(t.log.mock.calls.map((c) => c[0])).toEqual(['[INPT] blocked']);
    }
  });

  it('a seal that fails drops only its own event', async () => {
    const s = setup();
    s.encrypt.mockImplementationOnce(async () => {
      throw new Error('no session');
    });
    await Promise.all([s.send(keyDown('KeyA')), s.send(keyDown('KeyB'))]);
    expect(s.text()).toEqual(['sealed:{"KeyDownCode":{"code":"KeyB"}}']);
    expect(s.log).toHaveBeenCalledWith('[INPT] send failed', 'no session');
  });

  it('seals the exact event JSON for the session and sends the decoded frame on ctrl', async () => {
    const s = setup();
    await s.send(keyDown('KeyV'));
    expect(s.encrypt).toHaveBeenCalledWith('s-1', '{"KeyDownCode":{"code":"KeyV"}}');
    expect(s.text()).toEqual(['sealed:{"KeyDownCode":{"code":"KeyV"}}']);
  });

  it.each([
    ['no session id', { sessionId: '' }],
    ['input locked', { enabled: false }],
    ['ctrl closed', { open: false }],
    ['key exchange not done', { kex: false }],
  ])('drops the event with %s, logging at most once per 4 s', async (_, patch) => {
    const s = setup();
    Object.assign(s.state, patch);
    await s.send(mouseDown('Left'));
    await s.send(mouseDown('Left'));
    s.tick(4000);
    await s.send(mouseDown('Left'));
    expect(s.encrypt).not.toHaveBeenCalled();
    expect(s.log.mock.calls.map((c) => c[0])).toEqual(['[INPT] blocked', '[INPT] blocked']);
  });

  it('drops moves, not buttons, behind a ctrl backlog of more than 96 KiB', async () => {
    const s = setup();
    s.state.buffered = 100_000;
    await s.send(mouseMove(1, 1));
    await s.send(mouseDown('Left'));
    s.state.buffered = 98_304;
    await s.send(mouseMove(2, 2));
    expect(s.text()).toEqual(['sealed:{"MouseDown":{"button":"Left"}}', 'sealed:{"MouseMove":{"x":2,"y":2}}']);
  });

  it('tells the user when the channel refuses, sharing one rate limit with failures', async () => {
    const s = setup();
    s.state.accept = false;
    await s.send(keyDown('KeyA'));
    await s.send(keyDown('KeyA'));
    expect(s.toast.mock.calls).toEqual([['连接未就绪，输入未发出']]);
    s.state.accept = true;
    s.encrypt.mockRejectedValueOnce('crypto: input_seq overflow (reset session)');
    await s.send(keyDown('KeyB'));
    expect(s.log).not.toHaveBeenCalled();
    s.tick(4000);
    s.encrypt.mockRejectedValueOnce('session not found: s-1');
    await s.send(keyDown('KeyB'));
    expect(s.log.mock.calls.map((c) => c[0])).toEqual(['[INPT] send failed']);
  });

  it('never fails towards its caller', async () => {
    const s = setup({
      sendCtrl: () => {
        throw new Error('InvalidStateError');
      },
    });
    await expect(s.send(keyDown('KeyA'))).resolves.toBeUndefined();
  });
});

describe('releases across a "ctrl" drop', () => {
  it('sends, once "ctrl" is open again, the releases that could not go out', async () => {
    const s = setup();
    await s.send(keyDown('ShiftLeft'));
    await s.send(mouseDown('Left'));
    await s.send(keyDown('KeyA'));
    await s.send(keyUp('KeyA'));
    s.state.open = false;
    await s.send(keyUp('ShiftLeft'));
    await s.send(mouseUp('Left'));
    expect(s.send.remoteHeld()).toEqual({ buttons: ['Left'], keys: ['ShiftLeft'] });
    s.sent.length = 0;
    await s.send.releaseHeld();
    expect(s.sent).toHaveLength(0);
    s.state.open = true;
    await s.send.releaseHeld();
    expect(s.text()).toEqual(['sealed:{"KeyUpCode":{"code":"ShiftLeft"}}', 'sealed:{"MouseUp":{"button":"Left"}}']);
    await s.send.releaseHeld();
    expect(s.sent).toHaveLength(2);
    expect(s.send.remoteHeld()).toEqual({ buttons: [], keys: [] });
  });

  it('keeps a release the channel refused, and never releases a press that did not go out', async () => {
    const s = setup();
    await s.send(keyDown('KeyW'));
    s.state.accept = false;
    await s.send(keyUp('KeyW'));
    await s.send(keyDown('KeyS'));
    expect(s.send.remoteHeld().keys).toEqual(['KeyW']);
    s.state.accept = true;
    s.sent.length = 0;
    await s.send.releaseHeld();
    expect(s.text()).toEqual(['sealed:{"KeyUpCode":{"code":"KeyW"}}']);
  });

  it('lets the release of a held key out while input is locked, and nothing else', async () => {
    const s = setup();
    await s.send(keyDown('ControlLeft'));
    s.state.enabled = false;
    await s.send(keyUp('KeyQ'));
    await s.send(keyDown('KeyQ'));
    await s.send(keyUp('ControlLeft'));
    expect(s.text()).toEqual(['sealed:{"KeyDownCode":{"code":"ControlLeft"}}', 'sealed:{"KeyUpCode":{"code":"ControlLeft"}}']);
  });
});

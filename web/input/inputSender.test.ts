import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { type InputEvent, keyDown, serializeInputEvent } from './inputEvent';
import { InputSender } from './inputSender';
import { fakeTimerClock } from './testing/fakeClock';

interface Sent {
  at: number;
  json: string;
}

/** What goes out: an event handed with a gate counts when the gate opens. */
function recorder() {
  const sent: Sent[] = [];
  const t0 = Date.now();
  const send = (e: InputEvent, gate?: Promise<void>) => {
    const out = () => sent.push({ at: Date.now() - t0, json: serializeInputEvent(e) });
    if (gate) void gate.then(out);
    else out();
  };
  return { sent, send, json: () => sent.map((s) => s.json) };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('InputSender moves', () => {
  it('sends only the newest pending position at the next frame', async () => {
    const r = recorder();
    const s = new InputSender(r.send, fakeTimerClock);
    void s.moveTo({ x: 1, y: 1 });
    void s.moveTo({ x: 2.4, y: 2.6 });
    const last = s.moveTo({ x: 3, y: 3 });
    expect(r.sent).toEqual([]);
    await vi.advanceTimersByTimeAsync(16);
    await last;
    expect(r.json()).toEqual(['{"MouseMove":{"x":3,"y":3}}']);
  });

  it('keeps the minimum gap between moves', async () => {
    const r = recorder();
    const s = new InputSender(r.send, fakeTimerClock);
    s.setMinMoveGapMs(24);
    void s.moveTo({ x: 1, y: 0 });
    await vi.advanceTimersByTimeAsync(16);
    void s.moveTo({ x: 2, y: 0 });
    await vi.advanceTimersByTimeAsync(100);
    expect(r.sent.map((x) => x.at)).toEqual([16, 40]);
  });

  it('flushes the moves requested before a button, wheel or key event', async () => {
    const r = recorder();
    const s = new InputSender(r.send, fakeTimerClock);
    void s.moveTo({ x: 5, y: 6 });
    void s.button('Left', true);
    void s.wheel(0, 120);
    void s.enqueue(keyDown('KeyA'));
    await vi.advanceTimersByTimeAsync(0);
    void s.moveTo({ x: 7, y: 8 });
    await vi.advanceTimersByTimeAsync(50);
    expect(r.json()).toEqual([
      '{"MouseMove":{"x":5,"y":6}}',
      '{"MouseDown":{"button":"Left"}}',
      '{"Wheel":{"dx":0,"dy":120}}',
      '{"KeyDownCode":{"code":"KeyA"}}',
      '{"MouseMove":{"x":7,"y":8}}',
    ]);
  });

  it('sends a button state change once', async () => {
    const r = recorder();
    const s = new InputSender(r.send, fakeTimerClock);
    void s.button('Right', true);
    void s.button('Right', true);
    void s.button('Right', false);
    await s.button('Right', false);
    expect(r.json()).toEqual(['{"MouseDown":{"button":"Right"}}', '{"MouseUp":{"button":"Right"}}']);
    expect(s.isHeld('Right')).toBe(false);
  });
});

describe('InputSender clicks and drags', () => {
  it('positions, settles, holds: the default click', async () => {
    const r = recorder();
    const s = new InputSender(r.send, fakeTimerClock);
    const done = s.click('Left', { x: 100.4, y: 200.6 });
    await vi.advanceTimersByTimeAsync(100);
    await done;
    expect(r.sent).toEqual([
      { at: 0, json: '{"MouseMove":{"x":100,"y":201}}' },
      { at: 5, json: '{"MouseMove":{"x":100,"y":201}}' },
      { at: 5, json: '{"MouseDown":{"button":"Left"}}' },
      { at: 21, json: '{"MouseUp":{"button":"Left"}}' },
    ]);
  });

  it("an idle sender hands a click's first event before the caller's task goes on; a busy one keeps the order", async () => {
    const r = recorder();
    const s = new InputSender(r.send, fakeTimerClock);
    const first = s.click('Left', { x: 1, y: 2 });
    // Nothing before it: the position is out before any microtask (a re-render) could run.
    expect(r.json()).toEqual(['{"MouseMove":{"x":1,"y":2}}']);
    const second = s.click('Right', { x: 3, y: 4 });
    expect(r.json()).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(200);
    await Promise.all([first, second]);
    expect(r.json().filter((j) => !j.startsWith('{"MouseMove"'))).toEqual([
      '{"MouseDown":{"button":"Left"}}',
      '{"MouseUp":{"button":"Left"}}',
      '{"MouseDown":{"button":"Right"}}',
      '{"MouseUp":{"button":"Right"}}',
    ]);
  });

  it('hands the position after the pause and the press over at the pause, gated by it, and each event on time however long the send takes', async () => {
    const handed: Array<[number, number | null, string]> = [];
    const t0 = Date.now();
    // A send function still busy 40 ms after each event (a slow seal): the pipeline does not wait for it.
    const slow = (e: InputEvent, gate?: Promise<void>) => {
      const row: [number, number | null, string] = [Date.now() - t0, null, serializeInputEvent(e)];
      handed.push(row);
      void gate?.then(() => (row[1] = Date.now() - t0));
      return new Promise<void>((resolve) => setTimeout(resolve, 40));
    };
    const s = new InputSender(slow, fakeTimerClock);
    const done = s.click('Left', { x: 3, y: 4 });
    // All within the caller's task: the first position, and the second one and the press behind the gate.
    expect(handed.map((h) => h[2])).toEqual(['{"MouseMove":{"x":3,"y":4}}', '{"MouseMove":{"x":3,"y":4}}', '{"MouseDown":{"button":"Left"}}']);
    await vi.advanceTimersByTimeAsync(30);
    await done;
    expect(handed).toEqual([
      [0, null, '{"MouseMove":{"x":3,"y":4}}'],
      [0, 5, '{"MouseMove":{"x":3,"y":4}}'],
      [0, 5, '{"MouseDown":{"button":"Left"}}'],
      [21, null, '{"MouseUp":{"button":"Left"}}'],
    ]);
  });

  it('double click: the second press after the double-click gap', async () => {
    const r = recorder();
    const s = new InputSender(r.send, fakeTimerClock);
    s.setTiming({ settleMs: 0 });
    void s.click('Left', { x: 1, y: 1 }, 2);
    await vi.advanceTimersByTimeAsync(200);
    const presses = r.sent.filter((x) => !x.json.includes('Move'));
    expect(presses.map((p) => p.json)).toEqual([
      '{"MouseDown":{"button":"Left"}}',
      '{"MouseUp":{"button":"Left"}}',
      '{"MouseDown":{"button":"Left"}}',
      '{"MouseUp":{"button":"Left"}}',
    ]);
    const gaps = presses.slice(1).map((p, i) => p.at - presses[i].at);
    expect(gaps).toEqual([16, 40, 16]);
  });

  it('spaces clicks by the minimum click gap and releases a held button first', async () => {
    const r = recorder();
    const s = new InputSender(r.send, fakeTimerClock);
    s.setTiming({ settleMs: 0, clickHoldMs: 8, minClickGapMs: 60 });
    void s.click('Left');
    void s.button('Right', true);
    void s.click('Right');
    await vi.advanceTimersByTimeAsync(300);
    const buttons = r.sent.filter((x) => !x.json.includes('Move'));
    expect(buttons.map((b) => b.json)).toEqual([
      '{"MouseDown":{"button":"Left"}}',
      '{"MouseUp":{"button":"Left"}}',
      '{"MouseDown":{"button":"Right"}}',
      '{"MouseUp":{"button":"Right"}}',
      '{"MouseDown":{"button":"Right"}}',
      '{"MouseUp":{"button":"Right"}}',
    ]);
    // the release of the held right button, 6 ms, then the rest of the 60 ms gap after the first click
    expect(buttons[4].at - buttons[1].at).toBe(60);
  });

  it('a click without a point goes where the last move went', async () => {
    const r = recorder();
    const s = new InputSender(r.send, fakeTimerClock);
    void s.moveTo({ x: 9, y: 9 });
    await vi.advanceTimersByTimeAsync(16);
    void s.click('Left');
    await vi.advanceTimersByTimeAsync(100);
    expect(r.json().slice(0, 3)).toEqual([
      '{"MouseMove":{"x":9,"y":9}}',
      '{"MouseMove":{"x":9,"y":9}}',
      '{"MouseMove":{"x":9,"y":9}}',
    ]);
  });

  it('drags: press at the start, moves, release at the end; releaseAll lets go of the rest', async () => {
    const r = recorder();
    const s = new InputSender(r.send, fakeTimerClock);
    s.setTiming({ settleMs: 0 });
    const step = () => vi.advanceTimersByTimeAsync(30);
    void s.dragBegin('Left', { x: 10, y: 10 });
    await step();
    void s.moveTo({ x: 20, y: 20 });
    await step();
    void s.dragEnd('Left', { x: 30, y: 30 });
    void s.dragEnd('Left', { x: 31, y: 31 });
    void s.button('Middle', true);
    void s.button('Right', true);
    void s.releaseAll();
    await step();
    expect(r.json()).toEqual([
      '{"MouseMove":{"x":10,"y":10}}',
      '{"MouseMove":{"x":10,"y":10}}',
      '{"MouseDown":{"button":"Left"}}',
      '{"MouseMove":{"x":20,"y":20}}',
      '{"MouseMove":{"x":30,"y":30}}',
      '{"MouseUp":{"button":"Left"}}',
      '{"MouseMove":{"x":31,"y":31}}',
      '{"MouseDown":{"button":"Middle"}}',
      '{"MouseDown":{"button":"Right"}}',
      '{"MouseUp":{"button":"Right"}}',
      '{"MouseUp":{"button":"Middle"}}',
    ]);
  });

  it('a failing send never stops the chain', async () => {
    const r = recorder();
    let fail = true;
    const s = new InputSender((e) => {
      if (fail) {
        fail = false;
        throw new Error('boom');
      }
      r.send(e);
    }, fakeTimerClock);
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    void s.enqueue(keyDown('KeyA'));
    await s.enqueue(keyDown('KeyB'));
    expect(r.json()).toEqual(['{"KeyDownCode":{"code":"KeyB"}}']);
  });
});

describe('InputSender timing limits', () => {
  it.each([
    [{ settleMs: -5, clickHoldMs: 1, minClickGapMs: 200, doubleClickGapMs: 10 }, { settleMs: 0, clickHoldMs: 8, minClickGapMs: 80, doubleClickGapMs: 20 }],
    [{ settleMs: 99, clickHoldMs: 99, minClickGapMs: 12.6, doubleClickGapMs: 500 }, { settleMs: 40, clickHoldMs: 50, minClickGapMs: 13, doubleClickGapMs: 120 }],
    [{ settleMs: NaN }, { settleMs: 5, clickHoldMs: 16, minClickGapMs: 18, doubleClickGapMs: 40 }],
  ])('setTiming %o', (given, want) => {
    const s = new InputSender(() => {}, fakeTimerClock);
    s.setTiming(given);
    expect(s.getTiming()).toEqual(want);
  });

  it.each([
    [1, 3],
    [10.4, 10],
    [99, 24],
  ])('setMinMoveGapMs %d → %d', (given, want) => {
    const s = new InputSender(() => {}, fakeTimerClock);
    s.setMinMoveGapMs(given);
    expect(s.getMinMoveGapMs()).toBe(want);
  });
});

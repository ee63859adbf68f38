import { describe, expect, it } from 'vitest';
import { ControlledInputMapper, gestureRecordJson, type Gesture } from './inputMapping';

/** Feeds events at the given times (ms) and collects the gestures. */
function run(steps: Array<[number, Record<string, unknown>]>): Gesture[] {
  let t = 0;
  const m = new ControlledInputMapper(() => t);
  const out: Gesture[] = [];
  for (const [at, e] of steps) {
    t = at;
    const g = m.map(e);
    if (g) out.push(g);
  }
  return out;
}

const move = (x: number, y: number) => ({ MouseMove: { x, y } });
const down = (button?: string) => ({ MouseDown: button ? { button } : {} });
const up = (button = 'Left') => ({ MouseUp: { button } });

describe('input events to gestures', () => {
  it.each<[string, Array<[number, Record<string, unknown>]>, Gesture[]]>([
    ['a quick click is a 50 ms tap at the press point', [[0, move(10, 20)], [0, down('Left')], [100, up()]], [{ kind: 'tap', x: 10, y: 20, durationMs: 50 }]],
    ['a press without a button counts as left', [[0, move(5, 5)], [0, down()], [10, up()]], [{ kind: 'tap', x: 5, y: 5, durationMs: 50 }]],
    ['a right click is a 550 ms tap', [[0, move(7, 8)], [0, down('Right')], [40, up('Right')]], [{ kind: 'tap', x: 7, y: 8, durationMs: 550 }]],
    ['a left press moved 20 px over 1 s is a 400 ms swipe', [[0, move(0, 0)], [0, down('Left')], [500, move(20, 0)], [1000, up()]], [{ kind: 'swipe', x: 0, y: 0, x2: 20, y2: 0, durationMs: 400 }]],
    ['a short drag lasts at least 80 ms', [[0, move(0, 0)], [0, down('Middle')], [10, move(0, 30)], [20, up('Middle')]], [{ kind: 'swipe', x: 0, y: 0, x2: 0, y2: 30, durationMs: 80 }]],
    ['a long still press is a swipe of its length', [[0, move(3, 3)], [0, down('Left')], [600, up()]], [{ kind: 'swipe', x: 3, y: 3, x2: 3, y2: 3, durationMs: 400 }]],
    ['a press without a pointer starts at (0, 0)', [[0, down('Left')], [10, up()]], [{ kind: 'tap', x: 0, y: 0, durationMs: 50 }]],
    ['an unknown button and a release without a press give nothing', [[0, down('Back')], [10, up('Back')], [20, up()]], []],
    ['the wheel swipes from (360, 640) without a pointer', [[0, { Wheel: { dx: 0, dy: 120 } }]], [{ kind: 'swipe', x: 360, y: 640, x2: 360, y2: 400, durationMs: 120 }]],
    ['the wheel swipes from the pointer, unclamped', [[0, move(100, 100)], [0, { Wheel: { dy: -1000 } }]], [{ kind: 'swipe', x: 100, y: 100, x2: 100, y2: 2100, durationMs: 120 }]],
    ['a wheel without dy is a swipe of no length', [[0, { Wheel: {} }]], [{ kind: 'swipe', x: 360, y: 640, x2: 360, y2: 640, durationMs: 120 }]],
    ['five keys map to key codes', [[0, { KeyDownCode: { code: 'Enter' } }], [0, { KeyDownCode: { code: 'Home' } }]], [{ kind: 'key', x: 0, y: 0, keyCode: 66 }, { kind: 'key', x: 0, y: 0, keyCode: 3 }]],
    ['other keys, text and malformed moves give nothing', [[0, { KeyDownCode: { code: 'ArrowUp' } }], [0, { TextInput: { text: 'x' } }], [0, { MouseMove: { x: '1', y: 2 } }]], []],
  ])('%s', (_name, steps, gestures) => {
    expect(run(steps)).toEqual(gestures);
  });

  it('hands the bridge a record with every field', () => {
    expect(JSON.parse(gestureRecordJson({ kind: 'tap', x: 1, y: 2 }))).toEqual({
      kind: 'tap',
      x: 1,
      y: 2,
      x2: 0,
      y2: 0,
      durationMs: 50,
      keyCode: -1,
      streamSpace: true,
    });
  });
});

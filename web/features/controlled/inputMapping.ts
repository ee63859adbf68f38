// Input events of the controller (the JSON of an INPT frame) turned into gestures on this phone:
// a press and release becomes a tap or a swipe, the wheel a swipe, a few keys a key gesture.

export interface Gesture {
  kind: 'tap' | 'swipe' | 'key';
  x: number;
  y: number;
  x2?: number;
  y2?: number;
  durationMs?: number;
  keyCode?: number;
  streamSpace?: boolean;
}

/** The event names this mapping reads, in the order they are looked for. */
const EVENTS = ['MouseMove', 'MouseDown', 'MouseUp', 'Wheel', 'KeyDownCode'] as const;

const KEY_CODES: Record<string, number> = { Backspace: 67, Enter: 66, Escape: 111, Back: 4, Home: 3 };

export const mappingLimits = Object.freeze({
  tapSlopPx: 14,
  tapMaxMs: 500,
  tapMs: 50,
  longTapMs: 550,
  swipeMinMs: 80,
  swipeMaxMs: 400,
  wheelMs: 120,
  wheelOrigin: { x: 360, y: 640 },
});

interface Point {
  x: number;
  y: number;
}

interface Press {
  button: string;
  start: Point;
  current: Point;
  at: number;
}

const isNum = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const fieldsOf = (v: unknown): Record<string, unknown> =>
  v && typeof v === 'object' ? (v as Record<string, unknown>) : {};

/** The event object of an INPT plaintext, or null when the text is not a JSON object. */
export function parseInputEvent(text: string): Record<string, unknown> | null {
  try {
    const v = JSON.parse(text) as unknown;
    return v && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : null;
  } catch {
    return null;
  }
}

/** The event's name (its first known key), for logs that must not show typed content. */
export function eventKind(event: Record<string, unknown> | null): string {
  return event ? (Object.keys(event)[0] ?? '') : '';
}

export class ControlledInputMapper {
  private pointer: Point | null = null;
  private press: Press | null = null;

  constructor(private readonly now: () => number = () => Date.now()) {}

  map(event: Record<string, unknown> | null): Gesture | null {
    if (!event) return null;
    const name = EVENTS.find((k) => k in event);
    if (!name) return null;
    const f = fieldsOf(event[name]);
    switch (name) {
      case 'MouseMove':
        if (isNum(f.x) && isNum(f.y)) {
          this.pointer = { x: f.x, y: f.y };
          if (this.press) this.press.current = { ...this.pointer };
        }
        return null;
      case 'MouseDown': {
        const at = this.pointer ?? { x: 0, y: 0 };
        this.press = { button: typeof f.button === 'string' ? f.button : 'Left', start: { ...at }, current: { ...at }, at: this.now() };
        return null;
      }
      case 'MouseUp':
        return this.release();
      case 'Wheel': {
        const dy = isNum(f.dy) ? f.dy : 0;
        const from = this.pointer ?? mappingLimits.wheelOrigin;
        return { kind: 'swipe', x: from.x, y: from.y, x2: from.x, y2: from.y - 2 * dy, durationMs: mappingLimits.wheelMs };
      }
      case 'KeyDownCode': {
        const code = typeof f.code === 'string' ? KEY_CODES[f.code] : undefined;
        return code === undefined ? null : { kind: 'key', x: 0, y: 0, keyCode: code };
      }
    }
  }

  private release(): Gesture | null {
    const p = this.press;
    if (!p) return null;
    this.press = null;
    const end = this.pointer ?? p.current;
    const distance = Math.hypot(end.x - p.start.x, end.y - p.start.y);
    const elapsed = this.now() - p.at;
    if (p.button === 'Right') return { kind: 'tap', x: p.start.x, y: p.start.y, durationMs: mappingLimits.longTapMs };
    if (p.button !== 'Left' && p.button !== 'Middle') return null;
    if (distance < mappingLimits.tapSlopPx && elapsed < mappingLimits.tapMaxMs) {
      return { kind: 'tap', x: p.start.x, y: p.start.y, durationMs: mappingLimits.tapMs };
    }
    const durationMs = Math.min(mappingLimits.swipeMaxMs, Math.max(mappingLimits.swipeMinMs, elapsed));
    return { kind: 'swipe', x: p.start.x, y: p.start.y, x2: end.x, y2: end.y, durationMs };
  }
}

/** The record handed to the bridge: every field present, coordinates in the sent video's space. */
export function gestureRecordJson(g: Gesture): string {
  return JSON.stringify({
    kind: g.kind,
    x: g.x,
    y: g.y,
    x2: g.x2 ?? 0,
    y2: g.y2 ?? 0,
    durationMs: g.durationMs ?? 50,
    keyCode: g.keyCode ?? -1,
    streamSpace: g.streamSpace !== false,
  });
}

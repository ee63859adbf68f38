// The session's input pipeline: an action chain for buttons, wheel and keys, and a move pump that
// sends only the newest pointer position, at most one per animation frame and never closer than
// the minimum move gap. Every action first flushes the moves requested before it.
import { type Clock, pageClock, sleep } from './clock';
import { CLICK_TIMING_CLAMPS, CLICK_TIMING_DEFAULTS, type ClickTiming, MOVE_GAP_RANGE, POINTER } from './constants';
import type { Point } from './geometry';
import { type InputEvent, type MouseButton, mouseDown, mouseMove, mouseUp, wheel } from './inputEvent';

/** Hands one event over; one with a gate goes out when the gate opens. */
export type SendFn = (e: InputEvent, gate?: Promise<void>) => void | Promise<void>;

const BUTTONS: readonly MouseButton[] = ['Left', 'Right', 'Middle'];

const clampRound = (v: number, [lo, hi]: readonly [number, number]): number => Math.min(hi, Math.max(lo, Math.round(v)));
const rounded = (p: Point): Point => ({ x: Math.round(p.x), y: Math.round(p.y) });

export class InputSender {
  private chain: Promise<void> = Promise.resolve();
  /** Actions appended and not yet settled. */
  private unsettled = 0;
  private pump: Promise<void> | null = null;
  private pending: Point | null = null;
  private waiters: Array<() => void> = [];
  private frame: number | null = null;
  private lastClickAt: number | null = null;
  private readonly held = new Set<MouseButton>();
  private timing: ClickTiming = { ...CLICK_TIMING_DEFAULTS };
  private minMoveGap: number = POINTER.moveThrottleMs;
  private lastSentAt: number | null = null;
  private lastQueued: { point: Point; at: number } | null = null;

  constructor(
    private readonly send: SendFn,
    private readonly clock: Clock = pageClock,
  ) {}

  /** A MouseMove goes to the move pump; any other event becomes an action. */
  enqueue(e: InputEvent): Promise<void> {
    if ('MouseMove' in e) return this.moveTo(e.MouseMove);
    return this.action(async () => {
      this.emit(e);
    });
  }

  /** Makes the point the pending move, replacing an older one; settles once a move carrying it (or a newer one) is out. */
  moveTo(p: Point): Promise<void> {
    this.pending = rounded(p);
    const done = new Promise<void>((resolve) => this.waiters.push(resolve));
    if (this.frame == null) {
      this.frame = this.clock.requestFrame(() => {
        this.frame = null;
        this.startPump();
      });
    }
    return done;
  }

  flushMove(): Promise<void> {
    return this.forceFlush() ?? Promise.resolve();
  }

  button(b: MouseButton, down: boolean): Promise<void> {
    return this.action(async () => {
      if (down) {
        if (this.held.has(b)) return;
        this.held.add(b);
        this.emit(mouseDown(b));
      } else {
        if (!this.held.has(b)) return;
        this.held.delete(b);
        this.emit(mouseUp(b));
      }
    });
  }

  wheel(dx: number, dy: number): Promise<void> {
    return this.action(async () => {
      this.emit(wheel(dx, dy));
    });
  }

  click(b: MouseButton, p: Point | null = null, count = 1): Promise<void> {
    const n = Math.min(3, Math.max(1, Math.round(count) || 1));
    return this.action(async () => {
      if (this.held.has(b)) {
        this.emit(mouseUp(b));
        this.held.delete(b);
        await sleep(this.clock, 6);
      }
      if (this.lastClickAt != null) {
        const rest = this.timing.minClickGapMs - (this.clock.now() - this.lastClickAt);
        if (rest > 0) await sleep(this.clock, rest);
      }
      this.cancelFrame();
      const pos = p ? rounded(p) : (this.pending ?? this.lastQueued?.point ?? null);
      if (pos) this.pending = pos;
      const flushing = this.forceFlush();
      if (flushing) await flushing;
      const pause = this.pauseBeforePress(pos);
      for (let i = 0; i < n; i++) {
        if (i > 0) await sleep(this.clock, this.timing.doubleClickGapMs);
        this.emit(mouseDown(b), i === 0 ? pause : undefined);
        if (i === 0 && pause) await pause;
        await sleep(this.clock, this.timing.clickHoldMs);
        this.emit(mouseUp(b));
      }
      this.held.delete(b);
      this.lastClickAt = this.clock.now();
    });
  }

  dragBegin(b: MouseButton, p: Point | null = null): Promise<void> {
    return this.action(async () => {
      this.cancelFrame();
      const pos = p ? rounded(p) : null;
      if (pos) this.pending = pos;
      const flushing = this.forceFlush();
      if (flushing) await flushing;
      if (this.held.has(b)) return;
      const pause = this.pauseBeforePress(pos);
      this.held.add(b);
      this.emit(mouseDown(b), pause);
      if (pause) await pause;
    });
  }

  dragEnd(b: MouseButton, p: Point | null = null): Promise<void> {
    return this.action(async () => {
      if (p) this.pending = rounded(p);
      const flushing = this.forceFlush();
      if (flushing) await flushing;
      if (!this.held.has(b)) return;
      this.held.delete(b);
      this.emit(mouseUp(b));
    });
  }

  releaseAll(): Promise<void> {
    return this.action(async () => {
      for (const b of BUTTONS) {
        if (!this.held.has(b)) continue;
        this.held.delete(b);
        this.emit(mouseUp(b));
      }
    });
  }

  setTiming(t: Partial<ClickTiming>): void {
    for (const k of Object.keys(CLICK_TIMING_CLAMPS) as (keyof ClickTiming)[]) {
      const v = t[k];
      if (typeof v === 'number' && Number.isFinite(v)) this.timing[k] = clampRound(v, CLICK_TIMING_CLAMPS[k]);
    }
  }

  getTiming(): ClickTiming {
    return { ...this.timing };
  }

  setMinMoveGapMs(ms: number): void {
    if (Number.isFinite(ms)) this.minMoveGap = clampRound(ms, MOVE_GAP_RANGE);
  }

  getMinMoveGapMs(): number {
    return this.minMoveGap;
  }

  isHeld(b: MouseButton = 'Left'): boolean {
    return this.held.has(b);
  }

  /**
   * Appends to the chain; a failing step never stops the steps after it. With nothing before it
   * the step starts at once, so that its first event goes out before the rest of the caller's
   * task (a touch end's re-render) has run.
   */
  private action(step: () => Promise<void>): Promise<void> {
    const run = () => {
      const flushing = this.forceFlush();
      return flushing ? flushing.then(step) : step();
    };
    const started = this.unsettled === 0 ? run() : this.chain.then(run, run);
    this.unsettled++;
    const next = started
      .catch((err: unknown) => {
        console.warn('[INPT] input action failed', err);
      })
      .finally(() => {
        this.unsettled--;
      });
    this.chain = next;
    return next;
  }

  /**
   * Hands the event to the send function, which keeps the order on the wire. An event handed
   * with a gate goes out when the gate opens; it is sealed meanwhile.
   */
  private emit(e: InputEvent, gate?: Promise<void>): void {
    try {
      void Promise.resolve(this.send(e, gate)).catch((err: unknown) => console.warn('[INPT] send failed', err));
    } catch (err) {
      console.warn('[INPT] send failed', err);
    }
  }

  /**
   * The pause before a press, after which the position (when there is one) is sent again, so it
   * goes out before and after the pause. That move and the press are handed over now, gated by
   * the pause, so that their sealing overlaps it. The gate opens when the pause and, for the move,
   * the move gap have passed; none when there is nothing to wait for.
   */
  private pauseBeforePress(pos: Point | null): Promise<void> | undefined {
    const ms = Math.max(this.timing.settleMs, pos ? this.gapLeft() : 0);
    const gate = ms > 0 ? sleep(this.clock, ms) : undefined;
    if (pos) {
      this.cancelFrame();
      this.pending = pos;
      this.sendPending(gate);
    }
    return gate;
  }

  /** What is left of the minimum gap since the last sent move (ms; 0 or less when none). */
  private gapLeft(): number {
    return this.lastSentAt == null ? 0 : this.minMoveGap - (this.clock.now() - this.lastSentAt);
  }

  private cancelFrame(): void {
    if (this.frame != null) {
      this.clock.cancelFrame(this.frame);
      this.frame = null;
    }
  }

  private startPump(): Promise<void> {
    if (this.pump) return this.pump;
    const run = async () => {
      while (this.pending) {
        const wait = this.gapLeft();
        if (wait > 0) await sleep(this.clock, wait);
        if (!this.pending) break;
        this.sendPending();
      }
    };
    this.pump = run().finally(() => {
      this.pump = null;
    });
    return this.pump;
  }

  private sendPending(gate?: Promise<void>): void {
    const p = this.pending;
    if (!p) return;
    this.pending = null;
    const at = this.clock.now();
    this.lastQueued = { point: p, at };
    this.lastSentAt = at;
    // A gated move leaves when its gate opens: the gap counts from then.
    if (gate) void gate.then(() => (this.lastSentAt = this.clock.now()));
    const waiters = this.waiters;
    this.waiters = [];
    this.emit(mouseMove(p.x, p.y), gate);
    for (const w of waiters) w();
  }

  /**
   * Cancels the frame request and sends the pending move; through the pump when it runs or the
   * move gap has not passed. Answers a promise only when there is something to wait for, so that
   * a caller with nothing before it goes on in the same task.
   */
  private forceFlush(): Promise<void> | undefined {
    this.cancelFrame();
    if (!this.pump && (!this.pending || this.gapLeft() <= 0)) {
      this.sendPending();
      return undefined;
    }
    return this.startPump().then(() => this.sendPending());
  }
}

// The session's input pipeline: an action chain for buttons, wheel and keys, and a move pump that
// sends only the newest pointer position, at most one per animation frame and never closer than
// the minimum move gap. Every action first flushes the moves requested before it.
import { type Clock, pageClock, sleep } from './clock';
import { CLICK_TIMING_CLAMPS, CLICK_TIMING_DEFAULTS, type ClickTiming, MOVE_GAP_RANGE, POINTER } from './constants';
import type { Point } from './geometry';
import { type InputEvent, type MouseButton, mouseDown, mouseMove, mouseUp, wheel } from './inputEvent';

export type SendFn = (e: InputEvent) => void | Promise<void>;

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
      await this.emit(e);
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
    return this.forceFlush();
  }

  button(b: MouseButton, down: boolean): Promise<void> {
    return this.action(async () => {
      if (down) {
        if (this.held.has(b)) return;
        this.held.add(b);
        await this.emit(mouseDown(b));
      } else {
        if (!this.held.has(b)) return;
        this.held.delete(b);
        await this.emit(mouseUp(b));
      }
    });
  }

  wheel(dx: number, dy: number): Promise<void> {
    return this.action(async () => {
      await this.emit(wheel(dx, dy));
    });
  }

  click(b: MouseButton, p: Point | null = null, count = 1): Promise<void> {
    const n = Math.min(3, Math.max(1, Math.round(count) || 1));
    return this.action(async () => {
      if (this.held.has(b)) {
        await this.emit(mouseUp(b));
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
      await this.forceFlush();
      if (this.timing.settleMs > 0) await sleep(this.clock, this.timing.settleMs);
      if (pos) {
        this.pending = pos;
        await this.forceFlush();
      }
      for (let i = 0; i < n; i++) {
        if (i > 0) await sleep(this.clock, this.timing.doubleClickGapMs);
        await this.emit(mouseDown(b));
        await sleep(this.clock, this.timing.clickHoldMs);
        await this.emit(mouseUp(b));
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
      await this.forceFlush();
      if (this.held.has(b)) return;
      if (this.timing.settleMs > 0) await sleep(this.clock, this.timing.settleMs);
      if (pos) {
        this.pending = pos;
        await this.forceFlush();
      }
      this.held.add(b);
      await this.emit(mouseDown(b));
    });
  }

  dragEnd(b: MouseButton, p: Point | null = null): Promise<void> {
    return this.action(async () => {
      if (p) this.pending = rounded(p);
      await this.forceFlush();
      if (!this.held.has(b)) return;
      this.held.delete(b);
      await this.emit(mouseUp(b));
    });
  }

  releaseAll(): Promise<void> {
    return this.action(async () => {
      for (const b of BUTTONS) {
        if (!this.held.has(b)) continue;
        this.held.delete(b);
        await this.emit(mouseUp(b));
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
    // With no move to flush first, the step starts without waiting a turn.
    const run = () => (this.pending || this.pump ? this.forceFlush().then(step) : step());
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

  /** Hands the event to the send function; the send function keeps the order on the wire. */
  private async emit(e: InputEvent): Promise<void> {
    try {
      void Promise.resolve(this.send(e)).catch((err: unknown) => console.warn('[INPT] send failed', err));
    } catch (err) {
      console.warn('[INPT] send failed', err);
    }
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
        if (this.lastSentAt != null) {
          const wait = this.minMoveGap - (this.clock.now() - this.lastSentAt);
          if (wait > 0) await sleep(this.clock, wait);
        }
        if (!this.pending) break;
        await this.sendPending();
      }
    };
    this.pump = run().finally(() => {
      this.pump = null;
    });
    return this.pump;
  }

  private async sendPending(): Promise<void> {
    const p = this.pending;
    if (!p) return;
    this.pending = null;
    const at = this.clock.now();
    this.lastQueued = { point: p, at };
    this.lastSentAt = at;
    const waiters = this.waiters;
    this.waiters = [];
    await this.emit(mouseMove(p.x, p.y));
    for (const w of waiters) w();
  }

  private async forceFlush(): Promise<void> {
    this.cancelFrame();
    await this.startPump();
    if (this.pending) await this.sendPending();
  }
}

// A peer that starts over (a restarted agent or controller) sends a new public key, and this side
// follows it with a fresh exchange, at most once per gap: a room member alternating keys cannot
// keep it re-keying. A key that comes sooner, or while an exchange is being made, is kept (the
// newest wins) and followed as soon as that is allowed, so a peer that restarted twice in a row is
// not left with a key it can never match.

type Timer = ReturnType<typeof setTimeout>;

export interface KeyRenewalDeps {
  gapMs: number;
  now(): number;
  /** A kept key is due: it is handled as if it had just come. */
  due(key: string): void;
}

export class KeyRenewals {
  private startedAt = -Infinity;
  private held: string | null = null;
  private timer: Timer | null = null;

  constructor(private readonly d: KeyRenewalDeps) {}

  /** The newest key not followed yet: this side's session key cannot match the peer's. */
  get pending(): string | null {
    return this.held;
  }

  /** A new peer key after the exchange: true when a fresh exchange starts now, false when it is kept for later. */
  begin(key: string): boolean {
    const wait = this.startedAt + this.d.gapMs - this.d.now();
    if (wait > 0) {
      this.held = key;
      this.timer ??= setTimeout(() => {
        this.timer = null;
        this.release();
      }, wait);
      return false;
    }
    this.startedAt = this.d.now();
    this.held = null;
    return true;
  }

  /** A key that came while an exchange is being made: followed once it is done (`settled`). */
  hold(key: string): void {
    this.held = key;
  }

  /** The exchange being made is done: a key kept meanwhile is followed (or waits for the gap's end). */
  settled(): void {
    if (!this.timer) this.release();
  }

  stop(): void {
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
    this.held = null;
  }

  private release(): void {
    const key = this.held;
    this.held = null;
    if (key) this.d.due(key);
  }
}

// Which pictures of one JPEG surface are worth opening at all. A surface takes SURFACE_DEPTH
// pictures at once (being opened or in its sink); a picture that arrives while it is full waits,
// still sealed, and a newer one takes its place: no decrypt call, copy or decode is spent on a
// picture that would only be replaced. H.264 frames are never held (a decoder needs them all).

/** Pictures of one JPEG surface being opened or decoded at once. */
export const SURFACE_DEPTH = 2;
/** A picture the sink has not let go of after this long no longer holds a place (ms). */
export const SINK_STALL_MS = 1_500;

/** One picture's place in the gate, from its open call until its sink is done with it. */
export interface GateSlot {
  /** The open call gave a picture for the sink; the answer is called once the sink is done with it. */
  toSink(): () => void;
  /** The open call gave nothing for the sink (a failure, a dropped plaintext). */
  release(): void;
}

interface Place {
  at: number;
  done: boolean;
}

export class PictureGate<T> {
  private places: Place[] = [];
  private held: T | null = null;
  /** Pictures that waited and were replaced by newer ones. */
  skipped = 0;

  constructor(
    private readonly open: (picture: T, slot: GateSlot) => void,
    private readonly now: () => number = () => performance.now(),
  ) {}

  /**
   * One arriving picture: opened at once while the surface has room (always for `never hold`),
   * else it waits in place of the one waiting. Answers how many waiting pictures it replaced.
   */
  arrive(picture: T, neverHold = false): number {
    const replaced = this.held !== null ? 1 : 0;
    this.skipped += replaced;
    if (neverHold || this.load() < SURFACE_DEPTH) {
      // Whatever waited is older than this one: it would only be painted over.
      this.held = null;
      this.start(picture);
    } else {
      this.held = picture;
    }
    return replaced;
  }

  /** The surface went away or changed codec: nothing waits, nothing holds a place. */
  clear(): void {
    this.held = null;
    for (const p of this.places) p.done = true;
    this.places = [];
  }

  get waiting(): boolean {
    return this.held !== null;
  }

  private load(): number {
    const t = this.now();
    this.places = this.places.filter((p) => !p.done && t - p.at < SINK_STALL_MS);
    return this.places.length;
  }

  private start(picture: T): void {
    const place: Place = { at: this.now(), done: false };
    this.places.push(place);
    const free = () => {
      if (place.done) return;
      place.done = true;
      this.pump();
    };
    this.open(picture, {
      toSink: () => {
        place.at = this.now();
        return free;
      },
      release: free,
    });
  }

  private pump(): void {
    if (this.held !== null && this.load() < SURFACE_DEPTH) {
      const next = this.held;
      this.held = null;
      this.start(next);
    }
  }
}

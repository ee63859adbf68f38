// Which pictures of one JPEG surface are worth opening at all. A surface takes SURFACE_DEPTH
// pictures at once (being opened or in its sink): one more than its sink decodes, so that the
// next picture is opened while the ones before it are decoded. A picture that arrives while it is
// full waits, still sealed, and a newer one takes its place: no decrypt call, copy or decode is
// spent on a picture that would only be replaced. H.264 frames are never held (a decoder needs them all).
// Whether a sealed picture is JPEG is known only once it is opened, and the stream may have
// turned to H.264 meanwhile: so the pictures a newer one replaced stay, still sealed, until that
// one is opened; its owner lets them go when it is a JPEG picture and opens them first when not.
import { MAX_DECODES } from '../media/jpegPainter';

/** Pictures of one JPEG surface at once: those its sink decodes and one more being opened. */
export const SURFACE_DEPTH = MAX_DECODES + 1;
/** A picture the sink has not let go of after this long no longer holds a place (ms). */
export const SINK_STALL_MS = 1_500;
/** Replaced pictures kept at most; beyond, the oldest is let go. */
export const MAX_REPLACED = 16;
/** Places kept at most (H.264 frames take one each and are never held); beyond, the oldest is forgotten. */
export const MAX_PLACES = 64;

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
  /** Pictures that waited and were replaced, oldest first; they go with the next one opened. */
  private replaced: T[] = [];
  /** Pictures let go unopened. */
  skipped = 0;

  /**
   * `open` gets a picture, its place, and the pictures it replaced (oldest first), which its
   * caller either opens before it or hands to `letGo`. `skip` hears of each picture let go.
   */
  constructor(
    private readonly open: (picture: T, slot: GateSlot, replaced: T[]) => void,
    private readonly now: () => number = () => performance.now(),
    private readonly skip: (picture: T) => void = () => {},
  ) {}

  /**
   * One arriving picture: opened at once while the surface has room (always for `never hold`),
   * else it waits in place of the one waiting.
   */
  arrive(picture: T, neverHold = false): void {
    if (this.held !== null) {
      this.replaced.push(this.held);
      this.held = null;
      if (this.replaced.length > MAX_REPLACED) this.letGo([this.replaced.shift()!]);
    }
    if (this.load() < SURFACE_DEPTH || neverHold) this.start(picture);
    else this.held = picture;
  }

  /** Replaced pictures that will not be opened: the one that replaced them is a JPEG picture. */
  letGo(pictures: T[]): void {
    for (const p of pictures) {
      this.skipped++;
      this.skip(p);
    }
  }

  /** The surface went away or changed codec: nothing waits, nothing holds a place. */
  clear(): void {
    this.held = null;
    this.replaced = [];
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

  /** Places in use (diagnostics and tests). */
  get placesHeld(): number {
    return this.places.length;
  }

  private start(picture: T): void {
    const place: Place = { at: this.now(), done: false };
    this.places.push(place);
    if (this.places.length > MAX_PLACES) this.places.shift()!.done = true;
    const free = () => {
      if (place.done) return;
      place.done = true;
      this.pump();
    };
    const replaced = this.replaced;
    this.replaced = [];
    this.open(
      picture,
      {
        toSink: () => {
          place.at = this.now();
          return free;
        },
        release: free,
      },
      replaced,
    );
  }

  private pump(): void {
    if (this.held !== null && this.load() < SURFACE_DEPTH) {
      const next = this.held;
      this.held = null;
      this.start(next);
    }
  }
}

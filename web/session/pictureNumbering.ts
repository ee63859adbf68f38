// How the peer numbers its pictures. Nothing binds it to one way: `VIDE` and `VID2` may share one
// counter or have one each. It is learned from the values that arrive: a shared counter never
// gives one value to both tags and numbers the two tags' pictures close together; counters of
// their own give the same values to both (they start together) or run far apart.

export type NumberingMode = 'unknown' | 'shared' | 'perTag';

const ROLE_BIT = 1n << 63n;
/** Values remembered per tag. */
const RECENT = 256;
/** A value this close to the other tag's newest is numbered among it. */
const NEAR = 64n;
/** Pictures numbered among the other tag's, none with a value of its, before one counter is taken. */
const SHARED_AFTER = 8;

const otherTag = (tag: string): string => (tag === 'VIDE' ? 'VID2' : 'VIDE');

class RecentValues {
  private readonly ring: bigint[] = [];
  private readonly set = new Set<bigint>();
  newest: bigint | null = null;

  has(v: bigint): boolean {
    return this.set.has(v);
  }

  add(v: bigint): void {
    if (this.newest === null || v > this.newest) this.newest = v;
    if (this.set.has(v)) return;
    this.set.add(v);
    this.ring.push(v);
    if (this.ring.length > RECENT) this.set.delete(this.ring.shift()!);
  }
}

export class PictureNumbering {
  mode: NumberingMode = 'unknown';
  private interleaved = 0;
  private readonly tags = new Map<string, RecentValues>();

  /** A picture of `tag` arrived with this sequence value (as sealed; the role bit is ignored). */
  note(tag: string, raw: bigint): void {
    const seq = raw & ~ROLE_BIT;
    const other = this.tags.get(otherTag(tag));
    if (other && this.mode !== 'perTag') {
      if (other.has(seq)) this.mode = 'perTag';
      else if (this.mode === 'unknown' && other.newest !== null && abs(seq - other.newest) <= NEAR && ++this.interleaved >= SHARED_AFTER) {
        this.mode = 'shared';
      }
    }
    let own = this.tags.get(tag);
    if (!own) this.tags.set(tag, (own = new RecentValues()));
    own.add(seq);
  }

  /**
   * Pictures missing between two of `tag` (the values strictly between them that no picture came
   * with): with one counter for both tags the other tag's pictures fill the gaps.
   */
  missingBetween(tag: string, fromRaw: bigint, toRaw: bigint): number {
    const from = fromRaw & ~ROLE_BIT;
    const to = toRaw & ~ROLE_BIT;
    if (to <= from + 1n) return 0;
    const gap = to - from - 1n;
    const other = this.mode === 'perTag' ? undefined : this.tags.get(otherTag(tag));
    if (!other || gap > BigInt(RECENT)) return Number(gap);
    let missing = 0;
    for (let v = from + 1n; v < to; v++) if (!other.has(v)) missing++;
    return missing;
  }
}

const abs = (v: bigint): bigint => (v < 0n ? -v : v);

// Pictures lost on the "media" channel (unordered, no retransmission), counted from the gaps in
// the sequence values of the tagged frames that arrive: a value skipped is a picture (or a piece of
// one) that never came. The peer numbers `VIDE` and `VID2` either from one counter or each from its
// own (`PictureNumbering` learns which); both counts are kept, so the figure follows what is
// learned. The header is read only; nothing is opened here.
import { wireSeq, wireTag } from './linkRules';
import { PictureNumbering } from './pictureNumbering';

const ROLE_BIT = 1n << 63n;
/** A jump this far back is a new series (the peer's counters started over), not a late picture. */
const NEW_SERIES_BACK = 1_000n;
/** One jump forward counts at most this many pictures (a peer's counter can leap). */
const MAX_GAP = 1_000_000n;

/** The gaps of one numbered series. */
class Gaps {
  private high: bigint | null = null;
  lost = 0;

  note(seq: bigint): void {
    const last = this.high;
    if (last === null || seq + NEW_SERIES_BACK <= last) {
      this.high = seq;
      return;
    }
    if (seq > last) {
      // However long the outage, the pictures sealed meanwhile were lost.
      const gap = seq - last - 1n;
      this.lost += Number(gap < MAX_GAP ? gap : MAX_GAP);
      this.high = seq;
    } else if (seq < last && this.lost > 0) {
      // came late (the channel is unordered): it was counted as missing
      this.lost--;
    }
  }
}

export class PictureLoss {
  private readonly numbering = new PictureNumbering();
  private readonly perTag = new Map<string, Gaps>();
  private readonly shared = new Gaps();
  /** Pictures that arrived. */
  seen = 0;

  /** Pictures missing so far (a late arrival takes one back). */
  get lost(): number {
    if (this.numbering.mode === 'shared') return this.shared.lost;
    let n = 0;
    for (const g of this.perTag.values()) n += g.lost;
    return n;
  }

  /** One whole message of the "media" channel. */
  note(frame: Uint8Array): void {
    const tag = wireTag(frame);
    if (tag !== 'VIDE' && tag !== 'VID2') return;
    const raw = wireSeq(frame);
    if (raw < 0n) return;
    const seq = raw & ~ROLE_BIT;
    this.seen++;
    this.numbering.note(tag, seq);
    let gaps = this.perTag.get(tag);
    if (!gaps) this.perTag.set(tag, (gaps = new Gaps()));
    gaps.note(seq);
    this.shared.note(seq);
  }
}

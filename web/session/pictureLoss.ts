// Pictures lost on the "media" channel (unordered, no retransmission), counted from the gaps in
// the sequence values of the tagged frames that arrive: the peer numbers each tag's frames one by
// one, so a value skipped is a picture (or a piece of one) that never came. The header is read
// only; nothing is opened here.
import { wireSeq, wireTag } from './linkRules';

const ROLE_BIT = 1n << 63n;
/** A jump this large, forwards or back, is a new series (a new key exchange starts at 0), not loss. */
const NEW_SERIES_GAP = 1_000n;

export class PictureLoss {
  private readonly high = new Map<string, bigint>();
  /** Pictures missing so far (a late arrival takes one back). */
  lost = 0;
  /** Pictures that arrived. */
  seen = 0;

  /** One whole message of the "media" channel. */
  note(frame: Uint8Array): void {
    const tag = wireTag(frame);
    if (tag !== 'VIDE' && tag !== 'VID2') return;
    const raw = wireSeq(frame);
    if (raw < 0n) return;
    const seq = raw & ~ROLE_BIT;
    this.seen++;
    const last = this.high.get(tag);
    if (last === undefined || seq > last + NEW_SERIES_GAP || seq + NEW_SERIES_GAP < last) {
      this.high.set(tag, seq);
      return;
    }
    if (seq > last) {
      this.lost += Number(seq - last - 1n);
      this.high.set(tag, seq);
    } else if (seq < last && this.lost > 0) {
      // came late (the channel is unordered): it was counted as missing
      this.lost--;
    }
  }
}

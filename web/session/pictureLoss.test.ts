import { describe, expect, it } from 'vitest';
import { PictureLoss } from './pictureLoss';
import { PictureNumbering } from './pictureNumbering';

type Tag = 'VIDE' | 'VID2';
type Numbering = 'shared' | 'perTag';

/** A sealed frame's header as the peer writes it: the sequence value, then the tag. */
function frame(tag: Tag, seq: bigint): Uint8Array {
  const b = new Uint8Array(40);
  new DataView(b.buffer).setBigUint64(0, seq);
  b.set(new TextEncoder().encode(tag), 8);
  return b;
}

/**
 * The pictures a peer sends: the main display every tick, the second every third tick from
 * `secondFrom` on, numbered from one counter or from one per tag.
 */
function stream(numbering: Numbering, ticks: number, secondFrom = 0): Array<[Tag, bigint]> {
  const next = new Map<string, bigint>();
  const number = (tag: Tag) => {
    const key = numbering === 'shared' ? 'all' : tag;
    const v = next.get(key) ?? 0n;
    next.set(key, v + 1n);
    return v;
  };
  const out: Array<[Tag, bigint]> = [];
  for (let t = 0; t < ticks; t++) {
    out.push(['VIDE', number('VIDE')]);
    if (t >= secondFrom && t % 3 === 0) out.push(['VID2', number('VID2')]);
  }
  return out;
}

function lostOf(pictures: Array<[Tag, bigint]>): number {
  const loss = new PictureLoss();
  for (const [tag, seq] of pictures) loss.note(frame(tag, seq));
  return loss.lost;
}

describe('pictures lost, whichever way the peer numbers them', () => {
  const dropEvery = (n: number) => (_: unknown, i: number) => i % n !== 5;
  const swapPairs = (ps: Array<[Tag, bigint]>) => {
    const out = [...ps];
    for (let i = 0; i + 1 < out.length; i += 2) [out[i], out[i + 1]] = [out[i + 1], out[i]];
    return out;
  };

  it.each([
    // numbering, second display from tick, what the channel does, pictures lost
    ['perTag', 0, 'delivers all', 0],
    ['shared', 0, 'delivers all', 0],
    ['perTag', 0, 'drops every 40th', 10],
    ['shared', 0, 'drops every 40th', 10],
    ['perTag', 200, 'delivers all', 0],
    ['shared', 200, 'delivers all', 0],
    ['perTag', 200, 'drops every 40th', 9],
    ['shared', 200, 'drops every 40th', 9],
    ['shared', 0, 'delivers neighbours swapped', 0],
    ['perTag', 0, 'delivers neighbours swapped', 0],
  ] as const)('%s numbering, second display from tick %i, the channel %s: %i lost', (numbering, from, channel, lost) => {
    let pictures = stream(numbering, 300, from);
    if (channel === 'drops every 40th') pictures = pictures.filter(dropEvery(40));
    if (channel === 'delivers neighbours swapped') pictures = swapPairs(pictures);
    expect(lostOf(pictures)).toBe(lost);
  });

  it('a long outage is loss, however long; a jump far back is a new series', () => {
    expect(lostOf([['VIDE', 1n], ['VIDE', 2n], ['VIDE', 1_803n], ['VIDE', 1_804n]])).toBe(1_800);
    expect(lostOf([['VIDE', 5_000n], ['VIDE', 5_001n], ['VIDE', 0n], ['VIDE', 1n], ['VIDE', 3n]])).toBe(1);
    // a counter that leaps counts a bounded number
    expect(lostOf([['VIDE', 1n], ['VIDE', 1n << 62n]])).toBe(1_000_000);
  });

  it('learns the numbering from the values', () => {
    const learnt = (pictures: Array<[Tag, bigint]>) => {
      const n = new PictureNumbering();
      for (const [tag, seq] of pictures) n.note(tag, seq);
      return n.mode;
    };
    expect(learnt(stream('shared', 30))).toBe('shared');
    expect(learnt(stream('perTag', 30))).toBe('perTag');
    // counters of their own that run far apart: no value in common, none among the other's
    expect(learnt(stream('perTag', 700, 600))).toBe('unknown');
    expect(learnt(stream('shared', 30).filter(([tag]) => tag === 'VIDE'))).toBe('unknown');
  });
});

import { describe, expect, it } from 'vitest';
import { MAX_PLACES, MAX_REPLACED, PictureGate, SINK_STALL_MS, SURFACE_DEPTH, type GateSlot } from './pictureGate';

function rig() {
  let t = 0;
  const opened: Array<{ n: number; slot: GateSlot; replaced: number[] }> = [];
  const skips: number[] = [];
  const gate = new PictureGate<number>((n, slot, replaced) => opened.push({ n, slot, replaced }), () => t, (n) => skips.push(n));
  return { gate, opened, skips, advance: (ms: number) => (t += ms), names: () => opened.map((o) => o.n) };
}

describe('the picture gate of a JPEG surface', () => {
  it('opens as many as the surface takes, then keeps only the newest waiting picture', () => {
    const r = rig();
    const first = Array.from({ length: SURFACE_DEPTH }, (_, i) => i + 1);
    const last = SURFACE_DEPTH + 4;
    for (let n = 1; n <= last; n++) r.gate.arrive(n);
    expect(r.names()).toEqual(first);
    // The sink lets go of picture 1: the newest waiting one is opened, and nothing else; the
    // three before it waited and were replaced, and go with it, still sealed.
    const done1 = r.opened[0].slot.toSink();
    expect(r.names()).toEqual(first);
    done1();
    expect(r.names()).toEqual([...first, last]);
    const replaced = [last - 3, last - 2, last - 1];
    expect(r.opened.map((o) => o.replaced)).toEqual([...first.map(() => []), replaced]);
    r.gate.letGo(r.opened[SURFACE_DEPTH].replaced); // a JPEG picture: they are never opened
    expect([r.gate.skipped, r.skips]).toEqual([3, replaced]);
    done1(); // a second call changes nothing
    r.opened[1].slot.release(); // picture 2's open call gave nothing for the sink
    expect(r.names()).toEqual([...first, last]);
    r.gate.arrive(last + 1);
    expect(r.names()).toEqual([...first, last, last + 1]);
  });

  it('a waiting picture is dropped when a newer one finds room (it would be painted over)', () => {
    const r = rig();
    for (let n = 1; n <= SURFACE_DEPTH + 1; n++) r.gate.arrive(n); // the last one waits
    r.advance(SINK_STALL_MS); // the places go stale without the sink ever letting go
    r.gate.arrive(SURFACE_DEPTH + 2);
    expect(r.names().at(-1)).toBe(SURFACE_DEPTH + 2);
    expect(r.opened.at(-1)!.replaced).toEqual([SURFACE_DEPTH + 1]);
    expect(r.gate.waiting).toBe(false);
  });

  it('keeps at most MAX_REPLACED replaced pictures, letting the oldest go', () => {
    const r = rig();
    const firstWaiting = SURFACE_DEPTH + 1;
    const last = firstWaiting + MAX_REPLACED + 2;
    for (let n = 1; n <= last; n++) r.gate.arrive(n);
    expect(r.skips).toEqual([firstWaiting, firstWaiting + 1]);
    r.opened[0].slot.release();
    expect(r.opened[SURFACE_DEPTH]).toMatchObject({ n: last, replaced: Array.from({ length: MAX_REPLACED }, (_, i) => i + firstWaiting + 2) });
  });

  it('never holds what must all be decoded, and forgets everything when cleared', () => {
    const r = rig();
    for (let n = 1; n <= 5; n++) r.gate.arrive(n, true);
    expect(r.names()).toEqual([1, 2, 3, 4, 5]);
    r.gate.clear();
    const after = Array.from({ length: SURFACE_DEPTH }, (_, i) => i + 6);
    for (const n of [...after, 6 + SURFACE_DEPTH]) r.gate.arrive(n);
    expect(r.names()).toEqual([1, 2, 3, 4, 5, ...after]);
    expect(r.gate.waiting).toBe(true);
  });
});

describe('the places of a surface that never holds', () => {
  it('are let go when done or stale, and never more than MAX_PLACES', () => {
    const r = rig();
    // An hour of H.264 at 30 fps whose sink lets each frame go: only the last one's place is kept.
    for (let n = 1; n <= 108_000; n++) {
      r.gate.arrive(n, true);
      r.opened[r.opened.length - 1].slot.toSink()();
      r.opened.length = 0;
    }
    expect(r.gate.placesHeld).toBeLessThanOrEqual(1);
    // A sink that never lets go: places go stale with time, and are capped within that time.
    for (let n = 1; n <= 1_000; n++) r.gate.arrive(n, true);
    expect(r.gate.placesHeld).toBe(MAX_PLACES);
    r.advance(SINK_STALL_MS);
    r.gate.arrive(1_001, true);
    expect(r.gate.placesHeld).toBe(1);
  });
});

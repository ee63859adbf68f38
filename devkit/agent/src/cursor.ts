// Cursor records: the pointer circles the streamed picture; the arrow's bitmap goes out with the
// first record and again every few seconds (the media channel may lose it).
import { arrowBitmap, cursorRecord } from './records.ts';

const BITMAP_EVERY = 30;
const ARROW = 16;

export class CursorMover {
  private timer: NodeJS.Timeout | null = null;
  private n = 0;
  private bitmap = arrowBitmap(ARROW);

  constructor(private send: (record: Buffer) => boolean) {}

  start(intervalMs: number, size: () => { width: number; height: number }): void {
    this.stop();
    this.n = 0;
    this.timer = setInterval(() => {
      const { width, height } = size();
      this.send(this.record(width, height));
    }, intervalMs);
  }

  stop(): void {
    if (this.timer) clearInterval(this.timer);
    this.timer = null;
  }

  /** The record for the next step, in pixels of a width × height picture. */
  record(width: number, height: number): Buffer {
    const k = this.n++;
    const a = (k / 50) * 2 * Math.PI;
    const x = Math.round(width / 2 + (width / 4) * Math.cos(a));
    const y = Math.round(height / 2 + (height / 4) * Math.sin(a));
    if (k % BITMAP_EVERY === 0) {
      return cursorRecord({ visible: true, x, y, hotX: 0, hotY: 0, width: ARROW, height: ARROW, shapeKind: 1, bitmap: this.bitmap });
    }
    return cursorRecord({ visible: true, x, y, shapeKind: 1 });
  }
}

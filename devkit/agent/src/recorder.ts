// What the agent saw and did, with times, for tests to read and wait on.
import { EventEmitter } from 'node:events';

/** Milliseconds since the UNIX epoch, with sub-millisecond precision. */
export function nowMs(): number {
  return performance.timeOrigin + performance.now();
}

export interface Entry {
  /** Position in its log, from 1; stays valid when old entries are dropped. */
  n: number;
  at: number;
}

/** An append-only log that keeps the newest entries within a count and a byte budget. */
export class BoundedLog<T extends object> {
  private items: (T & Entry)[] = [];
  private total = 0;
  private bytes = 0;
  private events = new EventEmitter();

  constructor(private maxItems = 20_000, private maxBytes = 64 * 1024 * 1024, private sizeOf: (e: T) => number = () => 0) {
    this.events.setMaxListeners(0);
  }

  push(e: T, at = nowMs()): T & Entry {
    const entry = Object.assign(e, { n: ++this.total, at });
    this.items.push(entry);
    this.bytes += this.sizeOf(e);
    while (this.items.length > this.maxItems || (this.bytes > this.maxBytes && this.items.length > 1)) {
      this.bytes -= this.sizeOf(this.items.shift()!);
    }
    this.events.emit('push', entry);
    return entry;
  }

  /** Entries after position `since` (0 for all that are kept). */
  since(since = 0): (T & Entry)[] {
    return this.items.filter((e) => e.n > since);
  }

  get count(): number {
    return this.total;
  }

  last(): (T & Entry) | undefined {
    return this.items[this.items.length - 1];
  }

  /** The first entry after `since` that matches, waiting up to `timeoutMs` for it. */
  waitFor(match: (e: T & Entry) => boolean, timeoutMs = 10_000, since = 0): Promise<T & Entry> {
    const found = this.items.find((e) => e.n > since && match(e));
    if (found) return Promise.resolve(found);
    return new Promise((resolve, reject) => {
      const onPush = (e: T & Entry) => {
        let ok = false;
        try {
          ok = e.n > since && match(e);
        } catch {
          ok = false;
        }
        if (!ok) return;
        clearTimeout(timer);
        this.events.off('push', onPush);
        resolve(e);
      };
      const timer = setTimeout(() => {
        this.events.off('push', onPush);
        reject(new Error(`timed out after ${timeoutMs} ms waiting for a matching entry`));
      }, timeoutMs);
      this.events.on('push', onPush);
    });
  }

  clear(): void {
    this.items = [];
    this.bytes = 0;
  }
}

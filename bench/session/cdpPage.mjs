// The application page driven over a DevTools connection of our own, for the session bench.
// A Playwright page enables the Network domain, and then every frame of the page's WebSockets
// (the bridge's fast path among them: two picture-sized frames a JPEG picture) is copied, turned
// into base64 and shipped to the driver on the page's main thread, a load the application never
// has. This driver enables nothing it does not use; BENCH_NETWORK=1 enables Network to show what
// that costs.
import { createRequire } from 'node:module';

const { WebSocket } = createRequire(new URL('../../tests/e2e/package.json', import.meta.url))('ws');

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const GONE = /context was destroyed|Cannot find context|Inspected target navigated/;

class CdpPage {
  constructor(ws) {
    this.ws = ws;
    this.nextId = 1;
    this.waiting = new Map();
    this.listeners = new Map();
    ws.on('message', (data) => {
      const m = JSON.parse(String(data));
      if (m.id !== undefined) {
        const w = this.waiting.get(m.id);
        this.waiting.delete(m.id);
        if (!w) return;
        if (m.error) w.reject(new Error(`${w.method}: ${m.error.message}`));
        else w.resolve(m.result);
        return;
      }
      for (const fn of [...(this.listeners.get(m.method) ?? [])]) fn(m.params);
    });
    ws.on('close', () => {
      for (const w of this.waiting.values()) w.reject(new Error(`${w.method}: the DevTools connection closed`));
      this.waiting.clear();
    });
  }

  send(method, params = {}) {
    return new Promise((resolve, reject) => {
      const id = this.nextId++;
      this.waiting.set(id, { resolve, reject, method });
      this.ws.send(JSON.stringify({ id, method, params }));
    });
  }

  on(method, fn) {
    if (!this.listeners.has(method)) this.listeners.set(method, new Set());
    this.listeners.get(method).add(fn);
  }

  off(method, fn) {
    this.listeners.get(method)?.delete(fn);
  }

  once(method, fn) {
    const wrapped = (params) => {
      this.listeners.get(method)?.delete(wrapped);
      fn(params);
    };
    this.on(method, wrapped);
  }

  /** As Playwright's: `fn` runs in the page with `arg` (JSON), its promise awaited, its value returned. */
  async evaluate(fn, arg) {
    const expression = `(${fn.toString()})(${arg === undefined ? '' : JSON.stringify(arg)})`;
    for (let tries = 0; ; tries++) {
      try {
        const r = await this.send('Runtime.evaluate', { expression, awaitPromise: true, returnByValue: true });
        if (r.exceptionDetails) {
          const d = r.exceptionDetails;
          throw new Error(d.exception?.description ?? d.text ?? 'evaluation failed');
        }
        return r.result.value;
      } catch (e) {
        // A reload in between: the page's next document answers.
        if (!GONE.test(e.message) || tries >= 100) throw e;
        await sleep(50);
      }
    }
  }

  async waitForSelector(selector, { timeout = 30_000 } = {}) {
    const deadline = Date.now() + timeout;
    while (!(await this.evaluate((s) => !!document.querySelector(s), selector))) {
      if (Date.now() > deadline) throw new Error(`timed out waiting for ${selector}`);
      await sleep(50);
    }
  }

  /** A left click at the middle of the element. */
  async click(selector) {
    await this.waitForSelector(selector);
    const at = await this.evaluate((s) => {
      const el = document.querySelector(s);
      el.scrollIntoView({ block: 'center', inline: 'center' });
      const r = el.getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
    }, selector);
    const base = { x: at.x, y: at.y, button: 'left', clickCount: 1 };
    await this.send('Input.dispatchMouseEvent', { type: 'mouseMoved', x: at.x, y: at.y });
    await this.send('Input.dispatchMouseEvent', { type: 'mousePressed', ...base });
    await this.send('Input.dispatchMouseEvent', { type: 'mouseReleased', ...base });
  }

  close() {
    this.ws.close();
  }
}

const BRIDGED = () => document.readyState === 'complete' && typeof window.__TELVANE_IPC__ === 'object';

/** The page of `origin` in the browser behind the debugging port, once `ready` (by default: the bridge is in it). */
export async function openCdpPage(port, origin, { timeoutMs = 60_000, ready = BRIDGED } = {}) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const targets = await fetch(`http://127.0.0.1:${port}/json/list`).then((r) => r.json()).catch(() => []);
    const t = targets.find((x) => x.type === 'page' && x.url.startsWith(origin + '/'));
    if (t) {
      const ws = new WebSocket(t.webSocketDebuggerUrl, { perMessageDeflate: false, maxPayload: 256 << 20 });
      await new Promise((resolve, reject) => {
        ws.once('open', resolve);
        ws.once('error', reject);
      });
      const page = new CdpPage(ws);
      if (await page.evaluate(ready).catch(() => false)) {
        if (process.env.BENCH_NETWORK === '1') await page.send('Network.enable');
        return page;
      }
      page.close();
    }
    if (Date.now() > deadline) throw new Error(`no page of ${origin} behind port ${port}`);
    await sleep(100);
  }
}

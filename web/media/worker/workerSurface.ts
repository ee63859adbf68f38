// The page's side of the picture worker: one worker for the page, one surface per canvas. The
// canvas is handed to the worker (transferControlToOffscreen) once the worker has started; a
// worker that cannot start leaves the canvas to a surface that draws in the page instead. Until
// then calls wait in order. A canvas is handed over once for its whole life: a later screen on
// the same canvas takes the same surface again.
import { frameTrace } from '../../session/testHooks';
import type { PaintOutcome } from '../jpegPainter';
import { FrameStyler, InPageSurface, type PictureSurface, type SurfaceEvents } from '../pictureSurface';
import type { FromWorker, ToWorker } from './protocol';

/** Calls that may wait for the worker to start; beyond it waiting H.264 frames are let go. */
const MAX_WAITING = 240;

/** A call waiting for the worker to start; `drop` answers it when it will never run. */
interface Op {
  run(s: PictureSurface): void;
  h264?: boolean;
  drop?(): void;
}

/** The worker as the hub uses it (a real Worker, or a stand-in in tests). */
export interface WorkerLike {
  postMessage(m: ToWorker, transfer: Transferable[]): void;
  onmessage: ((e: MessageEvent<FromWorker>) => void) | null;
  onerror: ((e: unknown) => void) | null;
}

const startWorker = (): WorkerLike =>
  new Worker(new URL('./pictureWorker.ts', import.meta.url), { type: 'module' }) as unknown as WorkerLike;

/** One picture worker and the surfaces of the canvases handed to it. */
export class PictureWorkerHub {
  readonly worker: WorkerLike;
  ready = false;
  failed = false;
  private readonly surfaces = new Map<number, WorkerSurface>();
  private readonly byCanvas = new WeakMap<HTMLCanvasElement, WorkerSurface>();
  private nextId = 1;
  private readonly forgetting: FinalizationRegistry<number> | null;

  constructor(make: () => WorkerLike = startWorker) {
    this.worker = make();
    this.worker.onmessage = (e: MessageEvent<FromWorker>) => this.receive(e.data);
    this.worker.onerror = () => {
      this.failed = true;
      for (const s of this.surfaces.values()) {
        if (this.ready) s.lost();
        else s.start(false);
      }
    };
    this.forgetting =
      typeof FinalizationRegistry === 'function'
        ? new FinalizationRegistry((id: number) => {
            this.surfaces.delete(id);
            this.post({ t: 'forget', id });
          })
        : null;
  }

  /** The canvas's surface: made once for the canvas's whole life, with these events from now on. */
  surfaceFor(canvas: HTMLCanvasElement, events: SurfaceEvents): PictureSurface {
    let s = this.byCanvas.get(canvas);
    if (s) {
      s.rebind(events);
    } else {
      s = new WorkerSurface(canvas, events, this);
      this.byCanvas.set(canvas, s);
    }
    return s;
  }

  add(s: WorkerSurface): number {
    const id = this.nextId++;
    this.surfaces.set(id, s);
    return id;
  }

  watch(canvas: HTMLCanvasElement, id: number): void {
    this.forgetting?.register(canvas, id);
  }

  post(m: ToWorker, transfer: Transferable[] = []): void {
    this.worker.postMessage(m, transfer);
  }

  private receive(m: FromWorker): void {
    if (m.t === 'ready') {
      this.ready = true;
      for (const s of this.surfaces.values()) s.start(true);
      return;
    }
    this.surfaces.get(m.id)?.receive(m);
  }
}

let shared: PictureWorkerHub | null = null;

export function workerSurfacesSupported(): boolean {
  return (
    typeof Worker === 'function' &&
    typeof OffscreenCanvas === 'function' &&
    typeof HTMLCanvasElement !== 'undefined' &&
    typeof HTMLCanvasElement.prototype.transferControlToOffscreen === 'function'
  );
}

/** The canvas's surface in the picture worker, or null where the web view has no such worker. */
export function workerSurfaceFor(canvas: HTMLCanvasElement, events: SurfaceEvents): PictureSurface | null {
  if (!shared && !workerSurfacesSupported()) return null;
  try {
    shared ??= new PictureWorkerHub();
  } catch {
    return null;
  }
  return shared.surfaceFor(canvas, events);
}

const bufferOf = (b: Uint8Array): Transferable[] => (b.buffer instanceof ArrayBuffer ? [b.buffer] : []);

class WorkerSurface implements PictureSurface {
  private readonly id: number;
  private mode: 'waiting' | 'worker' | 'page' = 'waiting';
  private page: InPageSurface | null = null;
  private waiting: Op[] = [];
  private waitingNeedsKey = false;
  private seq = 0;
  private readonly paints = new Map<number, (out: PaintOutcome) => void>();
  private readonly styler: FrameStyler;

  constructor(
    readonly canvas: HTMLCanvasElement,
    private events: SurfaceEvents,
    private readonly pw: PictureWorkerHub,
  ) {
    this.styler = new FrameStyler(canvas);
    this.id = pw.add(this);
    if (pw.ready || pw.failed) this.start(pw.ready);
  }

  rebind(events: SurfaceEvents): void {
    this.events = events;
  }

  /** The worker started (hand the canvas over) or could not (draw in the page). */
  start(inWorker: boolean): void {
    if (this.mode !== 'waiting') return;
    if (inWorker) {
      try {
        const off = this.canvas.transferControlToOffscreen();
        this.pw.post({ t: 'attach', id: this.id, canvas: off }, [off]);
        this.pw.watch(this.canvas, this.id);
        this.mode = 'worker';
      } catch {
        inWorker = false;
      }
    }
    if (!inWorker) {
      this.page = new InPageSurface(this.canvas, {
        onH264Frame: (f) => this.events.onH264Frame(f),
        onH264Error: (t) => this.events.onH264Error(t),
      });
      this.mode = 'page';
    }
    const ops = this.waiting;
    this.waiting = [];
    for (const op of ops) op.run(this);
  }

  /** The worker stopped after it started: what it was painting will not come back. */
  lost(): void {
    const out: PaintOutcome = { kind: 'failed' };
    for (const resolve of this.paints.values()) resolve(out);
    this.paints.clear();
  }

  receive(m: FromWorker): void {
    switch (m.t) {
      case 'jpeg': {
        const resolve = this.paints.get(m.seq);
        this.paints.delete(m.seq);
        if (m.out.kind === 'drawn') this.styler.forget();
        resolve?.(m.out);
        return;
      }
      case 'frame':
        this.styler.frame(m.frame.displayWidth, m.frame.displayHeight);
        this.events.onH264Frame(m.frame);
        return;
      case 'h264-error':
        this.events.onH264Error(m.text);
        return;
      case 'presented':
        this.events.onPresented?.(m.ptsMs, m.at, m.index);
        return;
    }
  }

  paint(bytes: Uint8Array, sampleCentre: boolean, ptsMs?: number): Promise<PaintOutcome> {
    if (this.mode === 'page') return this.page!.paint(bytes, sampleCentre);
    if (this.mode === 'waiting') {
      return new Promise((resolve) =>
        this.wait({ run: (s) => void s.paint(bytes, sampleCentre, ptsMs).then(resolve), drop: () => resolve({ kind: 'stale' }) }),
      );
    }
    if (this.pw.failed) return Promise.resolve({ kind: 'failed' });
    const seq = ++this.seq;
    return new Promise((resolve) => {
      this.paints.set(seq, resolve);
      this.pw.post({ t: 'jpeg', id: this.id, seq, bytes, sample: sampleCentre, ptsMs, trace: !!frameTrace() }, bufferOf(bytes));
    });
  }

  close(): void {
    if (this.mode === 'page') return this.page!.close();
    if (this.mode === 'waiting') return this.wait({ run: (s) => s.close() });
    this.pw.post({ t: 'jpeg-close', id: this.id });
  }

  decodeH264(bytes: Uint8Array, key: boolean, ptsMs?: number): void {
    if (this.mode === 'page') return this.page!.decodeH264(bytes, key, ptsMs);
    if (this.mode === 'waiting') {
      // A gap in the middle would break every later delta picture: start again at a key picture.
      if (this.waitingNeedsKey && !key) return;
      this.waitingNeedsKey = false;
      if (this.waiting.filter((op) => op.h264).length >= MAX_WAITING) {
        this.waiting = this.waiting.filter((op) => !op.h264);
        this.waitingNeedsKey = !key;
        if (!key) return;
      }
      return this.wait({ run: (s) => s.decodeH264(bytes, key, ptsMs), h264: true });
    }
    this.pw.post({ t: 'h264', id: this.id, bytes, key, ptsMs, trace: !!frameTrace() }, bufferOf(bytes));
  }

  resetH264(): void {
    this.styler.forget();
    if (this.mode === 'page') return this.page!.resetH264();
    if (this.mode === 'waiting') return this.wait({ run: (s) => s.resetH264() });
    this.pw.post({ t: 'h264-reset', id: this.id });
  }

  dispose(): void {
    this.styler.forget();
    if (this.mode === 'page') return this.page!.dispose();
    if (this.mode === 'waiting') {
      for (const op of this.waiting) op.drop?.();
      this.waiting = [];
      return;
    }
    // Paints still out are answered by the worker as not drawn; the canvas stays handed over.
    this.pw.post({ t: 'idle', id: this.id });
  }

  private wait(op: Op): void {
    this.waiting.push(op);
  }
}

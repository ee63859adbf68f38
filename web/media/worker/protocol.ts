// Messages between the page and the picture worker. Surfaces are numbered by the page; picture
// bytes are transferred, never copied.
import type { PaintOutcome } from '../jpegPainter';
import type { DrawnFrame } from '../pictureSurface';

export type ToWorker =
  | { t: 'attach'; id: number; canvas: OffscreenCanvas }
  | { t: 'jpeg'; id: number; seq: number; bytes: Uint8Array; sample: boolean; ptsMs?: number; trace: boolean }
  /** The JPEG sink of the surface is done: decodes still running are not drawn. */
  | { t: 'jpeg-close'; id: number }
  | { t: 'h264'; id: number; bytes: Uint8Array; key: boolean; ptsMs?: number; trace: boolean }
  | { t: 'h264-reset'; id: number }
  /** The screen is done with the surface: its decoders go, its canvas stays for a later screen. */
  | { t: 'idle'; id: number }
  /** The page's canvas is gone: the worker lets go of it. */
  | { t: 'forget'; id: number };

export type FromWorker =
  | { t: 'ready' }
  | { t: 'jpeg'; id: number; seq: number; out: PaintOutcome }
  | { t: 'frame'; id: number; frame: DrawnFrame }
  | { t: 'h264-error'; id: number; text: string }
  /** A traced picture was shown; `index` is its index band as painted (null: none could be read). */
  | { t: 'presented'; id: number; ptsMs: number; at: number; index: number | null };

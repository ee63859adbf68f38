// The drawing surface shared by both sinks: the 2D context options and the canvas styling. A
// surface is the page's canvas or, in the picture worker, the OffscreenCanvas it controls.

export type Drawable = HTMLCanvasElement | OffscreenCanvas;
export type Ctx2D = CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D;

/** Desynchronised and without alpha; without alpha only when the first is refused. */
export function openContext(canvas: Drawable): Ctx2D | null {
  const get = (opts: CanvasRenderingContext2DSettings): Ctx2D | null => {
    try {
      return canvas.getContext('2d', opts) as Ctx2D | null;
    } catch {
      return null;
    }
  };
  return get({ alpha: false, desynchronized: true }) ?? get({ alpha: false });
}

export function smooth(ctx: Ctx2D): void {
  ctx.imageSmoothingEnabled = true;
  ctx.imageSmoothingQuality = 'high';
}

/** Fills its box; `aspect` is the CSS aspect ratio ("unset" for decoded video frames). */
export function styleCanvas(canvas: HTMLCanvasElement, aspect: string): void {
  const s = canvas.style;
  s.width = '100%';
  s.height = '100%';
  s.maxWidth = '100%';
  s.maxHeight = '100%';
  s.objectFit = 'fill';
  s.aspectRatio = aspect;
  s.display = 'block';
  s.background = '#000';
}

/** A PNG data URL of the canvas, or null when it cannot be read (also a worker's canvas). */
export function capturePng(canvas: HTMLCanvasElement | null): string | null {
  if (!canvas || canvas.width < 1 || canvas.height < 1) return null;
  try {
    const url = canvas.toDataURL('image/png');
    return url.startsWith('data:image/png') ? url : null;
  } catch {
    return null;
  }
}

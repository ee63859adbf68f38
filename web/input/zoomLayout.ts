// The zoom as the screen lays it out, read from the page: the box that carries the transform (the
// canvas's ancestor beside the touch layer), the letterboxed picture in it and the transform's
// origin. Offsets ignore transforms, so the figures are those before the zoom.
import type { Rect, Size, ZoomFrame } from './geometry';

/** The displayed picture size inside the canvas (letterboxed), before the zoom. */
export function stageOf(canvas: HTMLCanvasElement | null): Size | null {
  if (!canvas || !(canvas.width > 0) || !(canvas.height > 0)) return null;
  const w = canvas.offsetWidth;
  const h = canvas.offsetHeight;
  if (!(w > 0) || !(h > 0)) return null;
  const s = Math.min(w / canvas.width, h / canvas.height);
  return { width: canvas.width * s, height: canvas.height * s };
}

/** `layer`: the touch layer, which covers the picture area outside the transform. */
export function zoomFrameOf(layer: HTMLElement | null, canvas: HTMLCanvasElement | null): ZoomFrame | null {
  const area = layer?.parentElement;
  const stage = stageOf(canvas);
  if (!layer || !area || !canvas || !stage) return null;
  let box: HTMLElement = canvas;
  while (box.parentElement && box.parentElement !== area) box = box.parentElement;
  if (box.parentElement !== area || box.offsetParent !== area) return null;
  // The canvas's place in the box.
  let x = 0;
  let y = 0;
  for (let el: Element | null = canvas; el !== box; el = (el as HTMLElement).offsetParent) {
    if (!(el instanceof HTMLElement)) return null;
    x += el.offsetLeft;
    y += el.offsetTop;
  }
  const a = layer.getBoundingClientRect();
  const viewport: Rect = { left: a.left + box.offsetLeft, top: a.top + box.offsetTop, width: box.offsetWidth, height: box.offsetHeight };
  if (!(viewport.width > 0) || !(viewport.height > 0)) return null;
  const left = viewport.left + x + (canvas.offsetWidth - stage.width) / 2;
  const top = viewport.top + y + (canvas.offsetHeight - stage.height) / 2;
  const [ox, oy] = getComputedStyle(box).transformOrigin.split(' ').map(parseFloat);
  return {
    viewport,
    stage: { left, top, width: stage.width, height: stage.height },
    origin: {
      x: viewport.left + (Number.isFinite(ox) ? ox : viewport.width / 2),
      y: viewport.top + (Number.isFinite(oy) ? oy : viewport.height / 2),
    },
  };
}

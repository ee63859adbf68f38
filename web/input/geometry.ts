// From the screen to remote frame pixels and back, through the letterboxed picture inside the canvas.
import { POINTER } from './constants';

export interface Point {
  x: number;
  y: number;
}

export interface Rect {
  left: number;
  top: number;
  width: number;
  height: number;
}

/** The canvas on screen (after the zoom transform) and its pixel size, which is the remote frame size. */
export interface FrameGeometry {
  rect: Rect;
  frameW: number;
  frameH: number;
}

export interface CanvasLike {
  width: number;
  height: number;
  getBoundingClientRect(): { left: number; top: number; width: number; height: number };
}

export function getFrameGeometry(canvas: CanvasLike | null | undefined): FrameGeometry | null {
  if (!canvas) return null;
  const frameW = canvas.width;
  const frameH = canvas.height;
  if (!(frameW > 0) || !(frameH > 0)) return null;
  const r = canvas.getBoundingClientRect();
  if (!(r.width > 0) || !(r.height > 0)) return null;
  return { rect: { left: r.left, top: r.top, width: r.width, height: r.height }, frameW, frameH };
}

export interface Letterbox {
  drawW: number;
  drawH: number;
  offX: number;
  offY: number;
}

export function letterbox(g: FrameGeometry): Letterbox {
  const s = Math.min(g.rect.width / g.frameW, g.rect.height / g.frameH);
  const drawW = g.frameW * s;
  const drawH = g.frameH * s;
  return {
    drawW,
    drawH,
    offX: g.rect.left + (g.rect.width - drawW) / 2,
    offY: g.rect.top + (g.rect.height - drawH) / 2,
  };
}

const clamp = (v: number, lo: number, hi: number): number => Math.min(hi, Math.max(lo, v));

/** Frame pixels per displayed pixel: a distance on the glass in frame pixels (1 without a picture). */
export function framePxPerScreenPx(g: FrameGeometry | null): number {
  if (!g) return 1;
  const { drawW } = letterbox(g);
  return drawW > 0 ? g.frameW / drawW : 1;
}

/** The frame pixel under a client point, or null when the point is off the drawn picture. */
export function clientToFrame(cx: number, cy: number, g: FrameGeometry | null): Point | null {
  if (!g) return null;
  const { drawW, drawH, offX, offY } = letterbox(g);
  const gx = cx - offX;
  const gy = cy - offY;
  if (!(gx >= 0 && gx <= drawW && gy >= 0 && gy <= drawH)) return null;
  const ex = Math.max(0, g.frameW - 1);
  const ey = Math.max(0, g.frameH - 1);
  return {
    x: clamp(Math.round((gx / Math.max(drawW, 0.000001)) * ex), 0, ex),
    y: clamp(Math.round((gy / Math.max(drawH, 0.000001)) * ey), 0, ey),
  };
}

/** The client point at the centre of a frame pixel. */
export function frameToClient(x: number, y: number, g: FrameGeometry): Point {
  const { drawW, drawH, offX, offY } = letterbox(g);
  return {
    x: offX + ((x + 0.5) / Math.max(g.frameW, 1)) * drawW,
    y: offY + ((y + 0.5) / Math.max(g.frameH, 1)) * drawH,
  };
}

export function frameCentre(g: FrameGeometry): Point {
  return { x: Math.floor(g.frameW / 2), y: Math.floor(g.frameH / 2) };
}

export function clampToFrame(p: Point, g: FrameGeometry): Point {
  return { x: clamp(p.x, 0, g.frameW - 1), y: clamp(p.y, 0, g.frameH - 1) };
}

export function roundToFrame(p: Point, g: FrameGeometry | null): Point {
  const r = { x: Math.round(p.x), y: Math.round(p.y) };
  return g ? clampToFrame(r, g) : r;
}

/** Finger pixels to frame pixels: one displayed pixel moves the pointer by s frame pixels. */
export function scaleDelta(dx: number, dy: number, s: number, g: FrameGeometry): Point {
  const { drawW, drawH } = letterbox(g);
  const u = drawW > 1 ? (g.frameW / drawW) * s : (g.frameW / Math.max(g.rect.width, 1)) * s;
  const w = drawH > 1 ? (g.frameH / drawH) * s : (g.frameH / Math.max(g.rect.height, 1)) * s;
  const k = Math.sqrt(Math.abs(u * w)) || u || w;
  return { x: dx * k, y: dy * k };
}

export interface PointerAccel {
  sensitivity: number;
  smart: boolean;
  /** The cursor in frame pixels. */
  cursor: Point;
  /** Time of the last accepted motion (ms), or null before the first. */
  lastMotionAt: number | null;
  now: number;
}

/** Pointer-mode motion: the frame delta, or null when the motion is too small; and the new motion time. */
export function acceleratePointer(
  dx: number,
  dy: number,
  a: PointerAccel,
  g: FrameGeometry,
): { delta: Point | null; lastMotionAt: number | null } {
  const d = Math.hypot(dx, dy);
  if (!a.smart) {
    if (d < 0.15) return { delta: null, lastMotionAt: a.lastMotionAt };
    return { delta: scaleDelta(dx, dy, a.sensitivity, g), lastMotionAt: a.lastMotionAt };
  }
  if (d < 0.22) return { delta: null, lastMotionAt: a.lastMotionAt };
  const t = a.lastMotionAt == null ? Infinity : Math.max(1, a.now - a.lastMotionAt);
  const v = d / t;
  const gain = Math.min(1.7, 1 + Math.max(0, (v - 0.45) * 0.85));
  let e = 1;
  if (a.cursor.x < g.frameW * 0.1 || a.cursor.x > g.frameW * 0.9) e *= 1.08;
  if (a.cursor.y < g.frameH * 0.1 || a.cursor.y > g.frameH * 0.9) e *= 1.06;
  return { delta: scaleDelta(dx * gain * e, dy * gain * e, a.sensitivity, g), lastMotionAt: a.now };
}

export interface Size {
  width: number;
  height: number;
}

/**
 * The zoom as laid out, in client pixels before the transform: the viewport the picture pans
 * within, the picture (stage) in it, and the origin the transform scales about.
 */
export interface ZoomFrame {
  viewport: Rect;
  stage: Rect;
  origin: Point;
}

/** A picture of the stage size centred in the viewport, zoomed about the centre. */
export function centredFrame(viewport: Rect, stage: Size): ZoomFrame {
  const cx = viewport.left + viewport.width / 2;
  const cy = viewport.top + viewport.height / 2;
  return {
    viewport,
    stage: { left: cx - stage.width / 2, top: cy - stage.height / 2, width: stage.width, height: stage.height },
    origin: { x: cx, y: cy },
  };
}

/**
 * One axis of the pan: where the zoomed stage overhangs the viewport, within the overhang (and
 * 2 px); where it fits, the pan nearest 0 that keeps it all in sight. About the centre that is
 * ±((stage × zoom − viewport) / 2 + 2), and 0 for a picture that fits; about another origin (the
 * bottom edge while the keyboard is open) the overhang is not shared evenly by the two sides.
 */
function panAxis(pan: number, zoom: number, v0: number, v1: number, s0: number, s1: number, o: number): number {
  const a = o + zoom * (s0 - o);
  const b = o + zoom * (s1 - o);
  if (b - a > v1 - v0 - 4) return clamp(pan, v1 - b - 2, v0 - a + 2) || 0;
  return clamp(0, v0 - a, v1 - b) || 0;
}

/** The pan kept so that the zoomed picture covers the viewport, or lies in it when smaller. */
export function clampPanIn(pan: Point, zoom: number, f: ZoomFrame): Point {
  const { viewport: v, stage: s, origin: o } = f;
  return {
    x: panAxis(pan.x, zoom, v.left, v.left + v.width, s.left, s.left + s.width, o.x),
    y: panAxis(pan.y, zoom, v.top, v.top + v.height, s.top, s.top + s.height, o.y),
  };
}

/** The pan kept within the part of the zoomed stage that overhangs the viewport (a centred picture). */
export function clampPan(pan: Point, zoom: number, viewport: Size, stage: Size): Point {
  return clampPanIn(pan, zoom, centredFrame({ left: 0, top: 0, width: viewport.width, height: viewport.height }, stage));
}

/** A zoom above this counts as zoomed in: the picture pans. */
export const ZOOMED = 1.02;

/**
 * Pans a zoomed picture when the cursor's client point nears the edge of the viewport.
 * Answers the new pan, or null when nothing changes.
 */
export function edgePanIn(cursorClient: Point, f: ZoomFrame, pan: Point, zoom: number): Point | null {
  const area = f.viewport;
  if (!(zoom > ZOOMED)) return null;
  if (area.width < 8 || area.height < 8 || f.stage.width < 2 || f.stage.height < 2) return null;
  const m = POINTER.edgePanMarginPx;
  const S = POINTER.edgePanMaxStepPx;
  const x = cursorClient.x - area.left;
  const y = cursorClient.y - area.top;
  const step = (pos: number, size: number): number => {
    if (pos < m) return S * (1 - clamp(pos / m, 0, 1)) ** 2;
    if (pos > size - m) return -S * (1 - clamp((size - pos) / m, 0, 1)) ** 2;
    return 0;
  };
  const sx = step(x, area.width);
  const sy = step(y, area.height);
  if (sx === 0 && sy === 0) return null;
  const next = clampPanIn({ x: pan.x + sx, y: pan.y + sy }, zoom, f);
  if (Math.abs(next.x - pan.x) < 0.2 && Math.abs(next.y - pan.y) < 0.2) return null;
  return next;
}

/** The edge pan of a picture centred in the area. */
export function edgePanStep(cursorClient: Point, area: Rect, pan: Point, zoom: number, stage: Size): Point | null {
  return edgePanIn(cursorClient, centredFrame(area, stage), pan, zoom);
}

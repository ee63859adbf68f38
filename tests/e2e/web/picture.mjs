// The stand-in agent's test picture as the page shows it: its colour bars (as
// devkit/agent/src/video/pattern.ts draws them) and reads of the session canvas.

export const BAR_RGB = [
  [255, 255, 255],
  [255, 255, 0],
  [0, 255, 255],
  [0, 255, 0],
  [255, 0, 255],
  [255, 0, 0],
  [0, 0, 255],
  [0, 0, 0],
];

// In the page: a copy of the session canvas as a 2D context, or null before it has a size. The picture worker
// draws the picture, so its pixels are read through a copy.
const COPY = `(() => {
  const c = document.querySelector('[data-testid=session-canvas]');
  if (!c || !c.width || !c.height) return null;
  const copy = document.createElement('canvas');
  copy.width = c.width;
  copy.height = c.height;
  const ctx = copy.getContext('2d');
  ctx.drawImage(c, 0, 0);
  return ctx;
})()`;

/**
 * What `read(ctx, width, height)` answers on a copy of the session canvas, run in the page (so `read` must use
 * nothing from outside itself); null before the canvas has a size.
 */
export const readPicture = (page, read) =>
  page.evaluate(`(() => { const ctx = ${COPY}; return ctx && (${read})(ctx, ctx.canvas.width, ctx.canvas.height); })()`);

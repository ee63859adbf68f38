// Fingers on the session screen as a hand gives them, and the input events the agent received,
// for the browser tests of remote input.

/** The agent's INPT events after entry n, as parsed JSON. */
export async function inputsSince(agent, n) {
  const frames = await agent.log('frames', n);
  return frames.filter((f) => f.tag === 'INPT').map((f) => f.parsed?.value);
}

export const lastFrame = async (agent) => (await agent.log('frames')).at(-1)?.n ?? 0;
export const isMove = (e) => e && 'MouseMove' in e;
export const notMoves = (es) => es.filter((e) => !isMove(e));

/** The client point of a frame pixel's centre and the frame pixel under it, by the letterbox rule. */
export function pointOnPicture(page, fx, fy) {
  return page.evaluate(
    ([x, y]) => {
      const c = document.querySelector('[data-testid=session-canvas]');
      const r = c.getBoundingClientRect();
      const s = Math.min(r.width / c.width, r.height / c.height);
      const dw = c.width * s;
      const dh = c.height * s;
      const ox = r.left + (r.width - dw) / 2;
      const oy = r.top + (r.height - dh) / 2;
      const cx = ox + ((x + 0.5) / c.width) * dw;
      const cy = oy + ((y + 0.5) / c.height) * dh;
      const back = (g, d, n) => Math.min(n - 1, Math.max(0, Math.round((g / d) * (n - 1))));
      return { cx, cy, x: back(cx - ox, dw, c.width), y: back(cy - oy, dh, c.height), width: c.width, height: c.height };
    },
    [fx, fy],
  );
}

/** One touch event with every finger now on the glass: [x, y] or [x, y, id] (ids 1, 2, ... by place). */
export const touches = (cdp, type, points) =>
  cdp.send('Input.dispatchTouchEvent', {
    type,
    touchPoints: points.map(([x, y, id], i) => ({ x, y, id: id ?? i + 1 })),
  });

/**
 * Two fingers from `from` to `to`: they land one after the other, move together in `steps`, lift
 * one after the other. Sent without waiting in between, so a loaded machine cannot stretch them.
 */
export function twoFingers(cdp, from, to, steps = 6) {
  const at = (k) => from.map(([x, y], i) => [x + ((to[i][0] - x) * k) / steps, y + ((to[i][1] - y) * k) / steps]);
  return Promise.all([
    touches(cdp, 'touchStart', [from[0]]),
    touches(cdp, 'touchStart', from),
    ...Array.from({ length: steps }, (_, k) => touches(cdp, 'touchMove', at(k + 1))),
    touches(cdp, 'touchEnd', [to[0]]),
    touches(cdp, 'touchEnd', []),
  ]);
}

/** The rectangles of the picture (the canvas, as drawn) and of the picture area. */
export function pictureBoxes(page) {
  return page.evaluate(() => {
    const rect = (sel) => {
      const r = document.querySelector(sel).getBoundingClientRect();
      return { left: r.left, top: r.top, width: r.width, height: r.height };
    };
    return { picture: rect('[data-testid=session-canvas]'), area: rect('[data-testid=session-picture]') };
  });
}

// Taps and what lies under them on the session screen, for the browser tests of its layers.
import assert from 'node:assert/strict';
import { until } from './standins.mjs';

export const state = (page) => page.evaluate(() => window.__jointSession?.getState() ?? null);
export const shown = (page, sel) => page.evaluate((s) => !!document.querySelector(s), sel);
const lastFrame = async (agent) => (await agent.log('frames')).at(-1)?.n ?? 0;

export async function box(page, sel) {
  const b = await page.locator(sel).first().boundingBox();
  assert.ok(b, `${sel} is drawn`);
  return { ...b, cx: b.x + b.width / 2, cy: b.y + b.height / 2 };
}

/** Whether the element under (x, y) is `sel` or inside it; names what is there otherwise. */
export function hitAt(page, sel, x, y) {
  return page
    .locator(sel)
    .first()
    .evaluate(
      (target, [px, py]) => {
        const hit = document.elementFromPoint(px, py);
        if (hit && target.contains(hit)) return 'ok';
        const named = hit?.closest('[data-testid]');
        return `${hit?.tagName ?? 'nothing'} "${(hit?.textContent ?? '').slice(0, 20)}" in ${named?.dataset.testid ?? '-'}`;
      },
      [x, y],
    );
}

// A finger's tap: sent without waiting in between, so a loaded machine cannot stretch it into a
// long press.
export const tap = (cdp, x, y) =>
  Promise.all([
    cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [{ x, y, id: 1 }] }),
    cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] }),
  ]);

/**
 * The input events the agent received because of `act`: everything before a middle click injected
 * afterwards. The wait before the marker outlasts the longest double-click window, in which a tap
 * that fell through to the picture would still be held back. With input locked no marker can be
 * sent: then it is everything that arrived by the end of the wait.
 */
export async function inputFrom(page, agent, act, { locked = false } = {}) {
  const since = await lastFrame(agent);
  const inputs = async () => (await agent.log('frames', since)).filter((f) => f.tag === 'INPT').map((f) => f.parsed?.value);
  await act();
  await page.waitForTimeout(900);
  if (locked) return inputs();
  await page.evaluate(() => window.__jointSession.injectClick('Middle'));
  const events = await until('the marker click', async () => {
    const es = await inputs();
    const i = es.findIndex((e) => e?.MouseDown?.button === 'Middle');
    return i >= 0 ? es.slice(0, i) : null;
  });
  // The marker places the cursor first when it has none.
  while (events.length && 'MouseMove' in events.at(-1)) events.pop();
  return events;
}

/** Taps `sel` at its centre: it must be what is there, and the computer must receive nothing. */
export async function tapAlone(page, cdp, agent, sel, options) {
  const b = await box(page, sel);
  assert.equal(await hitAt(page, sel, b.cx, b.cy), 'ok', `${sel} is under the finger`);
  assert.deepEqual(await inputFrom(page, agent, () => tap(cdp, b.cx, b.cy), options), [], `tapping ${sel} sends nothing to the computer`);
}

export async function openTool(page, name) {
  if (!(await shown(page, '[data-testid=ops-panel]'))) await page.click('[data-testid=tab-more]');
  await page.click('[data-testid=ops-go-tools]');
  await page.locator('[data-testid=ops-panel] [data-testid=tool-menu-items]').getByRole('button', { name, exact: true }).click();
  await until('the panel closed', async () => !(await shown(page, '[data-testid=ops-panel]')));
}

/** With a picture the floating button shows only while input is locked: unlock it. */
export async function inputOn(page) {
  if (await shown(page, '[data-testid=floating-tools]')) await openTool(page, '已锁定');
  await until('input on', async () => !(await shown(page, '[data-testid=floating-tools]')));
}

/** Drags the floating button (hold, then move) so that its centre lies on (x, y). */
export async function dragFabTo(page, x, y) {
  const f = await box(page, '[data-testid=floating-tools]');
  await page.mouse.move(f.cx, f.cy);
  await page.mouse.down();
  // Held until the drag starts (the button grows): a move the page takes before its hold timer cancels it.
  await page.waitForSelector('[data-testid=floating-tools].scale-110');
  await page.mouse.move(x, y, { steps: 5 });
  await page.mouse.up();
  const now = await box(page, '[data-testid=floating-tools]');
  assert.ok(Math.abs(now.cx - x) < 2 && Math.abs(now.cy - y) < 2, `the button moved to ${x},${y}: ${JSON.stringify(now)}`);
}

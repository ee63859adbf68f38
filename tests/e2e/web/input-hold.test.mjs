// Remote input while the other hand is busy or a panel is open, in the real window host against the
// stand-in agent: a finger sliding on the picture while a thumb holds the left mouse button or the
// mouse locks input, a picture zoomed with the keyboard open, and leaving while a gamepad key is held.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { screenshot } from '../harness.mjs';
import { box, hitAt, inputOn, openTool, shown, tap } from './screenTaps.mjs';
import { sharedControlSession, until } from './standins.mjs';
import { inputsSince, isMove, lastFrame, notMoves, pictureBoxes, touches, twoFingers } from './touchSteps.mjs';

describe('input with the other hand busy', () => {
  const s = sharedControlSession('input-hold');

  /** The picture once it stops moving (the transform eases out after a gesture). */
  const settled = (page, what, ok) =>
    until(what, async () => {
      const a = (await pictureBoxes(page)).picture;
      await page.waitForTimeout(200);
      const b = (await pictureBoxes(page)).picture;
      return Math.abs(a.left - b.left) < 0.01 && Math.abs(a.top - b.top) < 0.01 && ok(b) ? b : null;
    });

  test('in touchpad mode a finger slides the pointer while a thumb holds the left button: a drag, and the picture keeps its size', async () => {
    const { page } = s.app;
    await page.click('[data-testid=tab-more]');
    await page.click('[data-testid=ops-mode-pointer]');
    await until('the panel closed by pointer mode', async () => !(await shown(page, '[data-testid=ops-panel]')));
    try {
      await page.waitForSelector('[data-testid=mouse-left]');
      const left = await box(page, '[data-testid=mouse-left]');
      const { picture } = await pictureBoxes(page);
      const from = [picture.left + picture.width / 2, picture.top + picture.height / 2];
      assert.equal(await hitAt(page, '[data-testid=touch-layer]', ...from), 'ok');

      const since = await lastFrame(s.agent);
      // The thumb holds the button past the drag's start; the button goes down at the cursor.
      const thumb = [left.cx, left.cy, 1];
      await touches(s.cdp, 'touchStart', [thumb]);
      const pressed = await until('the button down', async () => {
        const es = await inputsSince(s.agent, since);
        return es.some((e) => e && 'MouseDown' in e) ? es : null;
      });
      const width = await page.evaluate(() => document.querySelector('[data-testid=session-canvas]').width);
      const cursor = pressed.filter(isMove).at(-1)?.MouseMove.x ?? width / 2;
      // A finger lands on the picture, slides 120 px towards the far side of the cursor and lifts; then the thumb lifts.
      const way = cursor > width / 2 ? -1 : 1;
      await Promise.all([
        touches(s.cdp, 'touchStart', [thumb, [...from, 2]]),
        ...Array.from({ length: 6 }, (_, k) => touches(s.cdp, 'touchMove', [thumb, [from[0] + way * 20 * (k + 1), from[1], 2]])),
        touches(s.cdp, 'touchEnd', [thumb]),
        touches(s.cdp, 'touchEnd', []),
      ]);
      const events = await until('the drag', async () => {
        const es = await inputsSince(s.agent, since);
        return es.some((e) => e && 'MouseUp' in e) ? es : null;
      });
      assert.deepEqual(notMoves(events), [{ MouseDown: { button: 'Left' } }, { MouseUp: { button: 'Left' } }]);
      const up = events.findIndex((e) => e && 'MouseUp' in e);
      const dragged = events.slice(0, up).filter(isMove).at(-1).MouseMove.x - cursor;
      assert.ok(way * dragged > 100, `the pointer went the finger's way with the button down: ${JSON.stringify(events)}`);
      assert.ok(Math.abs((await pictureBoxes(page)).picture.width - picture.width) < 0.5, 'the picture kept its size');
    } finally {
      await page.click('[data-testid=tab-more]');
      await page.click('[data-testid=ops-mode-direct]');
      await page.click('[data-testid=tab-more]');
      await until('the panel closed', async () => !(await shown(page, '[data-testid=ops-panel]')));
    }
  });

  test('with the keyboard open a picture zoomed to 2 stays in sight, and a tap near its top clicks near the remote screen\'s top', async () => {
    const { page } = s.app;
    await page.click('[data-testid=tab-keyboard]');
    await page.waitForSelector('[data-testid=ime-input]');
    const { picture: before, area } = await pictureBoxes(page);
    try {
      const y = before.top + before.height / 2;
      const cx = before.left + before.width / 2;
      await twoFingers(s.cdp, [[cx - 50, y], [cx + 50, y]], [[cx - 100, y], [cx + 100, y]]);
      const zoomed = await settled(page, 'the picture zoomed to 2', (b) => Math.abs(b.width - 2 * before.width) < 1);
      await screenshot(page, 'input-zoomed-keyboard-open');
      const areaBottom = area.top + area.height;
      assert.ok(zoomed.top >= area.top - 1 && zoomed.top + zoomed.height <= areaBottom + 1, `in sight: ${JSON.stringify({ zoomed, area })}`);

      // The first point below the picture's top edge that the touch layer takes (the header lies over the top).
      let ty = Math.ceil(zoomed.top) + 4;
      while ((await hitAt(page, '[data-testid=touch-layer]', cx, ty)) !== 'ok') ty += 4;
      const height = await page.evaluate(() => document.querySelector('[data-testid=session-canvas]').height);
      const want = Math.round(((ty - zoomed.top) / zoomed.height) * (height - 1));
      assert.ok(want < height / 4, `a point of the remote screen's top quarter is there to tap: ${want}`);
      await page.waitForTimeout(500); // outside the double-click window of the taps before
      const since = await lastFrame(s.agent);
      await tap(s.cdp, cx, ty);
      const events = await until('the click', async () => {
        const es = await inputsSince(s.agent, since);
        return notMoves(es).length >= 2 ? es : null;
      });
      assert.deepEqual(notMoves(events), [{ MouseDown: { button: 'Left' } }, { MouseUp: { button: 'Left' } }]);
      const at = events.filter(isMove).at(-1).MouseMove;
      assert.ok(Math.abs(at.y - want) <= 1, `clicked at ${at.y}, near ${want}`);

      // Closed again, the zoom scales about the centre: the picture goes back to the middle, in sight.
      await page.click('[data-testid=kb-close]');
      const middle = area.top + (area.height - zoomed.height) / 2;
      await settled(page, 'the picture back in the middle', (b) => Math.abs(b.top - middle) < 1);
    } finally {
      if (await shown(page, '[data-testid=soft-keyboard]')) await page.click('[data-testid=kb-close]');
      await page.click('[data-testid=tab-more]');
      await page.click('[data-testid=ops-go-tools]');
      await page.locator('[data-testid=tool-menu-zoom]').getByRole('button', { name: '重置', exact: true }).click();
      await settled(page, 'the zoom reset', (b) => Math.abs(b.width - before.width) < 1);
      await page.click('[data-testid=tab-more]');
      await until('the panel closed', async () => !(await shown(page, '[data-testid=ops-panel]')));
    }
  });

  test('in touchpad mode the mouse locks input while a finger slides the pointer: the header is back once the finger lifts', async () => {
    const { page } = s.app;
    await page.click('[data-testid=tab-more]');
    await page.click('[data-testid=ops-mode-pointer]');
    await until('the panel closed by pointer mode', async () => !(await shown(page, '[data-testid=ops-panel]')));
    const header = () => shown(page, '[data-testid=session-header]');
    let down = false;
    try {
      const { picture } = await pictureBoxes(page);
      const from = [picture.left + picture.width / 2, picture.top + picture.height / 2];
      assert.equal(await hitAt(page, '[data-testid=touch-layer]', ...from), 'ok');
      const finger = (k) => [from[0] + 10 * k, from[1], 1];
      await touches(s.cdp, 'touchStart', [finger(0)]);
      down = true;
      for (let k = 1; k <= 3; k++) await touches(s.cdp, 'touchMove', [finger(k)]);
      await until('the header hidden by the slide', async () => !(await header()));
      // A window with a touch screen and a mouse: the mouse locks input while the finger stays down.
      await openTool(page, '控制中');
      await page.waitForSelector('[data-testid=floating-tools]'); // shown while input is locked
      await touches(s.cdp, 'touchEnd', []);
      down = false;
      await until('the header back after the lift', header);
    } finally {
      if (down) await touches(s.cdp, 'touchEnd', []);
      await inputOn(page);
      await page.click('[data-testid=tab-more]');
      await page.click('[data-testid=ops-mode-direct]');
      await page.click('[data-testid=tab-more]');
      await until('the panel closed', async () => !(await shown(page, '[data-testid=ops-panel]')));
    }
  });

  // Leaves the session: the last test of the file.
  test('leaving while a thumb holds a gamepad key: the computer gets the key\'s release', async () => {
    const { page } = s.app;
    await openTool(page, '手柄');
    await page.waitForSelector('[data-testid=pad-btn-A]');
    const a = await box(page, '[data-testid=pad-btn-A]');
    const since = await lastFrame(s.agent);
    await touches(s.cdp, 'touchStart', [[a.cx, a.cy, 1]]);
    await until('the key down', async () => (await inputsSince(s.agent, since)).some((e) => e?.KeyDownCode?.code === 'Space'));
    await page.click('[data-testid=session-back]');
    await page.waitForSelector('[data-testid=home-page]');
    const keys = await until('the key up', async () => {
      const es = (await inputsSince(s.agent, since)).filter((e) => e && ('KeyDownCode' in e || 'KeyUpCode' in e));
      return es.some((e) => 'KeyUpCode' in e) ? es : null;
    });
    assert.deepEqual(keys, [{ KeyDownCode: { code: 'Space' } }, { KeyUpCode: { code: 'Space' } }]);
    await touches(s.cdp, 'touchEnd', []);
  });
});

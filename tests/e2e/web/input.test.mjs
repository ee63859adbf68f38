// Remote input end to end in the real window host: a tap on the picture and text typed into the
// soft keyboard's field reach the stand-in agent as the expected INPT events.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { screenshot } from '../harness.mjs';
import { hitAt, tap } from './screenTaps.mjs';
import { sharedControlSession, until } from './standins.mjs';
import { inputsSince, isMove, lastFrame, notMoves, pictureBoxes, pointOnPicture, touches, twoFingers as fingers } from './touchSteps.mjs';

// A click is a few DevTools commands. Awaited one by one, a loaded machine can stretch the gap
// between press and release past the tap limit or the long press; sent without waiting in between,
// they reach the page together, as from a quick hand (the tap of screenTaps.mjs is sent alike).
function click(cdp, x, y) {
  const mouse = (type, extra = {}) => cdp.send('Input.dispatchMouseEvent', { type, x, y, ...extra });
  return Promise.all([
    mouse('mouseMoved'),
    mouse('mousePressed', { button: 'left', buttons: 1, clickCount: 1 }),
    mouse('mouseReleased', { button: 'left', buttons: 0, clickCount: 1 }),
  ]);
}

describe('remote input against the stand-in agent', () => {
  const s = sharedControlSession();

  test('a tap on the picture clicks the left button at the frame pixel under the finger', async () => {
    const { page } = s.app;
    const at = await pointOnPicture(page, 200, 120);
    const since = await lastFrame(s.agent);
    await tap(s.cdp, at.cx, at.cy);
    const events = await until('the click', async () => {
      const es = await inputsSince(s.agent, since);
      return notMoves(es).length >= 2 ? es : null;
    });
    assert.deepEqual(notMoves(events), [{ MouseDown: { button: 'Left' } }, { MouseUp: { button: 'Left' } }]);
    // Every move of the tap names the pixel under the finger; the last one comes right before the press.
    const moves = events.filter(isMove);
    assert.ok(moves.length >= 1);
    for (const m of moves) assert.deepEqual(m, { MouseMove: { x: at.x, y: at.y } });
    assert.ok(isMove(events[events.findIndex((e) => 'MouseDown' in e) - 1]));
  });

  test('a mouse click on the desktop window clicks like a finger', async () => {
    const { page } = s.app;
    const at = await pointOnPicture(page, 300, 40);
    const since = await lastFrame(s.agent);
    await page.waitForTimeout(500); // outside the double-click window of the tap before
    await click(s.cdp, at.cx, at.cy);
    const events = await until('the click', async () => {
      const es = await inputsSince(s.agent, since);
      return notMoves(es).length >= 2 ? es : null;
    });
    assert.deepEqual(notMoves(events), [{ MouseDown: { button: 'Left' } }, { MouseUp: { button: 'Left' } }]);
    assert.deepEqual(events.filter(isMove).at(-1), { MouseMove: { x: at.x, y: at.y } });
  });

  test('two fingers zoom the picture to 2 and pan it to its edge; a tap there clicks near the remote screen\'s edge', async () => {
    const { page } = s.app;
    const boxes = () => pictureBoxes(page);
    const { picture: box, area } = await boxes();
    const y = box.top + box.height / 2;
    const cx = area.left + area.width / 2;
    // As a hand gives them: the fingers land one after the other, move together, lift one after the other.
    const twoFingers = (from, to) => fingers(s.cdp, from, to);
    /** The picture's left edge once it stops moving (the transform eases out after a gesture). */
    const settledLeft = (what, ok) =>
      until(what, async () => {
        const a = (await boxes()).picture;
        await page.waitForTimeout(200);
        const b = (await boxes()).picture;
        return Math.abs(a.left - b.left) < 0.01 && ok(b) ? b : null;
      });

    // Spread from 100 to 200 px about the centre: zoom 2, no pan.
    await twoFingers([[cx - 50, y], [cx + 50, y]], [[cx - 100, y], [cx + 100, y]]);
    const zoomed = await settledLeft('the picture zoomed to 2', (b) => Math.abs(b.width - 2 * box.width) < 1);
    assert.ok(Math.abs(zoomed.left - (cx - box.width)) < 1, `zoomed about the centre: ${JSON.stringify(zoomed)}`);

    // A 150 px two-finger pan to the right moves the picture by 150 px.
    await twoFingers([[cx - 50, y], [cx + 50, y]], [[cx + 100, y], [cx + 200, y]]);
    const panned = await settledLeft('the picture panned', (b) => b.left > zoomed.left + 1);
    assert.ok(Math.abs(panned.left - zoomed.left - 150) < 1, `moved by the pan: ${panned.left - zoomed.left} px`);

    // Another one stops where the picture's left edge meets the area's (the limit keeps 2 px).
    const limit = (2 * box.width - area.width) / 2 + 2;
    await twoFingers([[cx - 50, y], [cx + 50, y]], [[cx + 100, y], [cx + 200, y]]);
    const atEdge = await settledLeft('the picture at its limit', (b) => b.left > panned.left + 1);
    assert.ok(Math.abs(atEdge.left - (cx - box.width + limit)) < 1, `stopped at the limit ${limit}: ${JSON.stringify(atEdge)}`);
    await screenshot(page, 'input-zoomed-at-edge');

    // A tap 6 px inside the area's left edge clicks a pixel near the remote screen's left edge.
    const x = area.left + 6;
    assert.equal(await hitAt(page, '[data-testid=touch-layer]', x, y), 'ok');
    const width = await page.evaluate(() => document.querySelector('[data-testid=session-canvas]').width);
    const want = Math.round(((x - atEdge.left) / atEdge.width) * (width - 1));
    await page.waitForTimeout(500); // outside the double-click window of the taps before
    const since = await lastFrame(s.agent);
    await tap(s.cdp, x, y);
    const events = await until('the click', async () => {
      const es = await inputsSince(s.agent, since);
      return notMoves(es).length >= 2 ? es : null;
    });
    assert.deepEqual(notMoves(events), [{ MouseDown: { button: 'Left' } }, { MouseUp: { button: 'Left' } }]);
    const clickedAt = events.filter(isMove).at(-1).MouseMove;
    assert.ok(Math.abs(clickedAt.x - want) <= 1 && clickedAt.x < 16, `clicked at ${clickedAt.x}, near ${want}`);

    // Back to the whole picture, as the tool menu's "重置" does it.
    await page.click('[data-testid=tab-more]');
    await page.click('[data-testid=ops-go-tools]');
    await page.locator('[data-testid=tool-menu-zoom]').getByRole('button', { name: '重置', exact: true }).click();
    await settledLeft('the zoom reset', (b) => Math.abs(b.width - box.width) < 1);
    await page.click('[data-testid=tab-more]');
    await until('the panel closed', async () => !(await page.evaluate(() => !!document.querySelector('[data-testid=ops-panel]'))));
  });

  test('a long press and a slide drag with the left button from where the finger was held', async () => {
    const { page } = s.app;
    const at = await pointOnPicture(page, 400, 300);
    assert.equal(await hitAt(page, '[data-testid=touch-layer]', at.cx, at.cy), 'ok');
    await page.waitForTimeout(500); // outside the double-click window of the taps before
    const since = await lastFrame(s.agent);
    const finger = (type, x) => touches(s.cdp, type, type === 'touchEnd' ? [] : [[x, at.cy]]);
    await finger('touchStart', at.cx);
    // The ring fills while the finger is held and goes when the long press fires.
    await page.waitForSelector('[data-testid=long-press-ring]');
    await page.waitForSelector('[data-testid=long-press-ring]', { state: 'detached' });
    await Promise.all([finger('touchMove', at.cx + 10), finger('touchMove', at.cx + 40), finger('touchEnd')]);
    const events = await until('the drag', async () => {
      const es = await inputsSince(s.agent, since);
      return es.some((e) => e && 'MouseUp' in e) ? es : null;
    });
    assert.deepEqual(notMoves(events), [{ MouseDown: { button: 'Left' } }, { MouseUp: { button: 'Left' } }]);
    const down = events.findIndex((e) => e && 'MouseDown' in e);
    assert.deepEqual(events[down - 1], { MouseMove: { x: at.x, y: at.y } }, `pressed where held: ${JSON.stringify(events)}`);
    assert.ok(events.slice(down).filter(isMove).at(-1).MouseMove.x > at.x + 100, 'then dragged to the right');
  });

  test('text typed into the soft keyboard arrives as keys and as text', async () => {
    const { page } = s.app;
    await page.click('[data-testid=tab-keyboard]');
    await page.waitForSelector('[data-testid=ime-input]');
    await until('the field focused', () => page.evaluate(() => document.activeElement?.dataset?.testid === 'ime-input'));
    const since = await lastFrame(s.agent);
    await page.keyboard.type('Hi');
    await page.keyboard.insertText('你好');
    await page.keyboard.press('Enter');
    const want = [
      { KeyDownCode: { code: 'ShiftLeft' } },
      { KeyDownCode: { code: 'KeyH' } },
      { KeyUpCode: { code: 'KeyH' } },
      { KeyUpCode: { code: 'ShiftLeft' } },
      { KeyDownCode: { code: 'KeyI' } },
      { KeyUpCode: { code: 'KeyI' } },
      { TextInput: { text: '你好' } },
      { KeyDownCode: { code: 'Enter' } },
      { KeyUpCode: { code: 'Enter' } },
    ];
    const got = await until('the typed text', async () => {
      const es = notMoves(await inputsSince(s.agent, since));
      return es.length >= want.length ? es : null;
    });
    assert.deepEqual(got, want);
    assert.equal(await page.inputValue('[data-testid=ime-input]'), '\u200B');
    await screenshot(page, 'input-keyboard');
  });

  test('the computer keyboard tab keeps the whole picture above its keys', async () => {
    const { page } = s.app;
    if (!(await page.$('[data-testid=soft-keyboard]'))) await page.click('[data-testid=tab-keyboard]');
    await page.click('[data-testid=kb-tab-pc]');
    await page.waitForSelector('[data-testid=kb-key-KeyQ]');
    const fits = async () => {
      const { picture } = await pictureBoxes(page);
      const keysTop = (await page.locator('[data-testid=soft-keyboard]').boundingBox()).y;
      return { picture, keysTop, ok: picture.top + picture.height <= keysTop + 1 };
    };
    await until('the picture above the keys', async () => (await fits()).ok).catch(() => {});
    const { picture, keysTop, ok } = await fits();
    await screenshot(page, 'input-keyboard-pc');
    assert.ok(ok, `the picture's bottom lies above the keys: ${JSON.stringify({ picture, keysTop })}`);
    assert.ok(Math.abs(picture.width - (await page.evaluate(() => innerWidth))) < 1, 'as wide as the window');
    await page.click('[data-testid=kb-close]');
  });
});

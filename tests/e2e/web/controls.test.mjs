// The session controls in the real window host: the bottom tabs open the soft keyboard and the
// operations panel, the panel's "全屏" takes the screen into immersive and back, and the header
// gives way to a pointer drag.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { screenshot } from '../harness.mjs';
import { sessionState as state, sharedControlSession, toastSeen, until, watchToasts } from './standins.mjs';

const shown = (page, id) => page.evaluate((t) => !!document.querySelector(`[data-testid="${t}"]`), id);

describe('session controls against the stand-in agent', () => {
  const s = sharedControlSession();

  test('the bottom tabs open the soft keyboard and the operations panel', async () => {
    const { page } = s.app;
    await page.waitForSelector('[data-testid=bottom-tabs]');
    assert.equal(await shown(page, 'side-rail'), false);
    assert.equal(
      await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--velk-side-rail-w')),
      '52px',
    );

    await page.click('[data-testid=tab-keyboard]');
    await page.waitForSelector('[data-testid=ime-input]');
    assert.equal((await state(page)).kbOpen, true);
    assert.equal(await shown(page, 'bottom-tabs'), false);
    await page.click('[data-testid=kb-close]');
    await page.waitForSelector('[data-testid=bottom-tabs]');
    // The keyboard's tab goes dark again with the keyboard.
    assert.equal(await page.getAttribute('[data-testid=tab-keyboard]', 'aria-pressed'), 'false');

    await page.click('[data-testid=tab-more]');
    const panel = await page.waitForSelector('[data-testid=ops-panel]');
    assert.equal(await panel.getAttribute('data-placement'), 'above-tabs');
    assert.equal(await page.getAttribute('[data-testid=tab-more]', 'aria-pressed'), 'true');
    const text = await panel.textContent();
    for (const t of ['结束', '旋转', '声音', '全屏', '控制方式', '显示鼠标按键', '外设', '安全']) assert.ok(text.includes(t), t);
    // The panel sits above the tabs and within 3/7 of the window height.
    const box = await page.evaluate(() => {
      const p = document.querySelector('[data-testid=ops-panel]').getBoundingClientRect();
      const t = document.querySelector('[data-testid=bottom-tabs]').getBoundingClientRect();
      return { bottom: p.bottom, height: p.height, tabsTop: t.top, win: window.innerHeight };
    });
    assert.ok(box.bottom <= box.tabsTop + 1, JSON.stringify(box));
    assert.ok(box.height <= (box.win * 3) / 7 + 1, JSON.stringify(box));
    await screenshot(page, 'controls-ops-panel');
  });

  test('"全屏" hides the header and covers the window; again leaves immersive', async () => {
    const { page } = s.app;
    if (!(await shown(page, 'ops-panel'))) await page.click('[data-testid=tab-more]');
    assert.equal(await shown(page, 'session-header'), true);
    await watchToasts(page);
    await page.click('[data-testid=ops-immersive]');
    await page.waitForSelector('[data-testid=session-route][data-immersive="1"]');
    assert.equal(await shown(page, 'session-header'), false);
    await toastSeen(page, '全屏窗口');
    const cover = await page.evaluate(() => {
      const r = document.querySelector('[data-testid=session-route]').getBoundingClientRect();
      return [r.left, r.top, r.width, r.height, window.innerWidth, window.innerHeight];
    });
    assert.deepEqual(cover.slice(0, 4), [0, 0, cover[4], cover[5]]);
    // Inside the shell immersive is the page's own layout: no document full screen.
    assert.equal(await page.evaluate(() => !!document.fullscreenElement), false);
    await screenshot(page, 'controls-immersive');

    await page.click('[data-testid=ops-immersive]');
    await page.waitForSelector('[data-testid=session-header]');
    assert.equal(await page.getAttribute('[data-testid=session-route]', 'data-immersive'), null);
  });

  test('closing game mode puts back what it changed: immersive, touch mode, the header', async () => {
    const { page } = s.app;
    if (!(await shown(page, 'ops-panel'))) await page.click('[data-testid=tab-more]');
    assert.equal(await page.getAttribute('[data-testid=ops-mode-direct]', 'aria-pressed'), 'true');
    await page.click('[data-testid=ops-go-more]');
    await page.click('[data-testid=ops-gamepad]');
    await page.waitForSelector('[data-testid=onscreen-gamepad]');
    await page.waitForSelector('[data-testid=session-route][data-immersive="1"]');
    assert.equal(await shown(page, 'session-header'), false);

    await page.click('[data-testid=onscreen-gamepad] >> text=关闭');
    await page.waitForSelector('[data-testid=session-header]');
    assert.equal(await page.getAttribute('[data-testid=session-route]', 'data-immersive'), null);
    assert.equal(await page.textContent('[data-testid=session-back]'), '← 返回');
    await page.click('[data-testid=tab-more]');
    assert.equal(await page.getAttribute('[data-testid=ops-mode-direct]', 'aria-pressed'), 'true');
    assert.equal(await shown(page, 'mouse-buttons'), false);
    await screenshot(page, 'controls-after-game-mode');
  });

  test('in pointer mode the header gives way while a finger drags the pointer', async () => {
    const { page } = s.app;
    if (!(await shown(page, 'ops-panel'))) await page.click('[data-testid=tab-more]');
    await page.click('[data-testid=ops-mode-pointer]');
    await until('the panel closed by pointer mode', async () => !(await shown(page, 'ops-panel')));
    // Pointer mode shows the mouse buttons, above the tabs by the "md" metrics: 52 + max(0, 4) + 12.
    await page.waitForSelector('[data-testid=mouse-buttons]');
    assert.equal(await page.evaluate(() => document.querySelector('[data-testid=mouse-buttons]').style.bottom), '68px');
    assert.equal(await page.evaluate(() => document.querySelector('[data-testid=mouse-left]').style.height), '36px');
    const cdp = await page.context().newCDPSession(page);
    const at = await page.evaluate(() => {
      const r = document.querySelector('[data-testid=session-canvas]').getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
    });
    // The finger goes down and moves in one DevTools round: awaited one by one on a loaded machine,
    // the first move could come after the long press.
    const touch = (type, x) => cdp.send('Input.dispatchTouchEvent', { type, touchPoints: [{ x, y: at.y, id: 1 }] });
    await Promise.all([touch('touchStart', at.x), ...[1, 2, 3, 4, 5].map((i) => touch('touchMove', at.x + i * 12))]);
    await until('the header hidden during the drag', async () => !(await shown(page, 'session-header')));
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
    await page.waitForSelector('[data-testid=session-header]');
  });
});

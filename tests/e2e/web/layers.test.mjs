// What lies over what on the session screen, in the real window host against the stand-in agent
// (420 × 800, portrait): the tool menu's entries reached from the operations panel while a picture
// runs, and controls that lay under another part before: each is tapped at its centre like a finger
// and must be the element there, do its own thing, and let nothing beneath (the picture, the tab
// bar) receive the tap. The floating button's case: fab-layers.test.mjs.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { screenshot } from '../harness.mjs';
import { http, sharedControlSession, until } from './standins.mjs';
import { box, hitAt, inputFrom, inputOn, openTool, shown, state, tap, tapAlone } from './screenTaps.mjs';

describe('the layers of the session screen', () => {
  const s = sharedControlSession('layers');

  test('while a picture runs with input on, the tool menu is in the operations panel', async () => {
    const { page } = s.app;
    assert.equal(await shown(page, '[data-testid=floating-tools]'), false);
    await page.click('[data-testid=tab-more]');
    await page.click('[data-testid=ops-go-tools]');
    assert.equal(await page.textContent('[data-testid=ops-page-title]'), '会话工具');
    await screenshot(page, 'layers-tools-in-panel');
    const items = page.locator('[data-testid=ops-panel] [data-testid=tool-menu-items]');
    for (const name of ['文件', '剪贴板', '发图', '聊天', '控制中', '终端']) {
      assert.equal(await items.getByRole('button', { name, exact: true }).isEnabled(), true, name);
    }
    await items.getByRole('button', { name: '聊天', exact: true }).click();
    await page.waitForSelector('[data-testid=chat-panel]');
    await openTool(page, '终端');
    await page.waitForSelector('[data-testid=ssh-dialog]');
    assert.equal((await state(page)).sshOpen, true);
    await page.click('[data-testid=ssh-dialog] >> text=取消');
  });

  test('the chat panel lies above the tab bar, which stays in reach', async () => {
    const { page } = s.app;
    await openTool(page, '聊天');
    const chat = await box(page, '[data-testid=chat-panel]');
    const tabs = await box(page, '[data-testid=bottom-tabs]');
    assert.ok(chat.y + chat.height <= tabs.y, `chat ${JSON.stringify(chat)} above the tabs ${JSON.stringify(tabs)}`);
    for (const t of ['windows', 'desktop', 'keyboard', 'more']) {
      const b = await box(page, `[data-testid=tab-${t}]`);
      assert.equal(await hitAt(page, `[data-testid=tab-${t}]`, b.cx, b.cy), 'ok', t);
    }
    await tapAlone(page, s.cdp, s.agent, '[data-testid=chat-panel] input');
    assert.equal(await page.evaluate(() => document.activeElement?.placeholder), '输入消息…');
    await screenshot(page, 'layers-chat-above-tabs');
    await page.click('[data-testid=chat-panel] >> text=收起');
  });

  test('the gamepad lies above the tab bar: its tip\'s "知道了" sends nothing to the computer', async () => {
    const { page } = s.app;
    await inputOn(page);
    await page.click('[data-testid=tab-more]');
    await page.click('[data-testid=ops-go-more]');
    await page.click('[data-testid=ops-gamepad]');
    await page.waitForSelector('[data-testid=pad-tip]');
    const pad = await box(page, '[data-testid=onscreen-gamepad]');
    const tabs = await box(page, '[data-testid=bottom-tabs]');
    assert.ok(pad.y + pad.height <= tabs.y + 1, `pad ${JSON.stringify(pad)} above the tabs ${JSON.stringify(tabs)}`);
    await screenshot(page, 'layers-gamepad-tip');
    await tapAlone(page, s.cdp, s.agent, '[data-testid=pad-tip] >> text=知道了');
    assert.equal(await shown(page, '[data-testid=pad-tip]'), false, 'the tip closed');
    await page.click('[data-testid=onscreen-gamepad] >> text=关闭');
  });

  test('a received file\'s banner lies above the mouse buttons, which still click', async () => {
    const { page } = s.app;
    await inputOn(page);
    await page.click('[data-testid=tab-more]');
    if ((await page.getAttribute('[data-testid=ops-mode-pointer]', 'aria-pressed')) !== 'true') {
      await page.click('[data-testid=ops-mode-pointer]');
      await until('the panel closed by pointer mode', async () => !(await shown(page, '[data-testid=ops-panel]')));
      await page.click('[data-testid=tab-more]');
    }
    if ((await page.getAttribute('[data-testid=ops-mouse-buttons]', 'aria-checked')) !== 'true') await page.click('[data-testid=ops-mouse-buttons]');
    if (await shown(page, '[data-testid=ops-panel]')) await page.click('[data-testid=tab-more]');
    await page.waitForSelector('[data-testid=mouse-left]');
    await http(s.agents.url, 'POST', `/agents/${s.agent.id}/file`, { name: 'notes.txt', b64: Buffer.from('layers').toString('base64') });
    await page.waitForSelector('[data-testid=file-banner] >> text=已接收');
    const banner = await box(page, '[data-testid=file-banner]');
    const left = await box(page, '[data-testid=mouse-left]');
    assert.ok(banner.y + banner.height <= left.y, `banner ${JSON.stringify(banner)} above the buttons ${JSON.stringify(left)}`);
    await screenshot(page, 'layers-file-banner');
    for (const sel of ['[data-testid=mouse-left]', '[data-testid=mouse-right]']) {
      const b = await box(page, sel);
      assert.equal(await hitAt(page, sel, b.cx, b.cy), 'ok', sel);
    }
    const events = await inputFrom(page, s.agent, () => tap(s.cdp, left.cx, left.cy));
    assert.deepEqual(
      events.filter((e) => !('MouseMove' in e)),
      [{ MouseDown: { button: 'Left' } }, { MouseUp: { button: 'Left' } }],
    );
    assert.equal(await shown(page, '[data-testid=file-panel]'), false, 'the banner did not take the tap');
  });
});

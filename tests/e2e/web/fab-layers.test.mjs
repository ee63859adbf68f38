// The floating tool button (shown while input is locked) lies under the panels: dragged over a chat
// line, the SSH dialog's "取消" and the terminal's output, it takes none of their taps. In the real
// window host against the stand-in agent (420 × 800, portrait).
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { screenshot } from '../harness.mjs';
import { http, sharedControlSession, until } from './standins.mjs';
import { box, dragFabTo, openTool, shown, state, tapAlone } from './screenTaps.mjs';

describe('the floating button under the panels', () => {
  const s = sharedControlSession('fab-layers');

  test('the floating button lies under the chat, the SSH dialog and the terminal output', async () => {
    const { page } = s.app;
    await openTool(page, '控制中');
    await page.waitForSelector('[data-testid=floating-tools]');
    assert.equal((await state(page)).hasVideo, true);

    // A chat line: the button dragged over it while the chat was closed.
    await http(s.agents.url, 'POST', `/agents/${s.agent.id}/chat`, { text: 'a line from the computer' });
    await openTool(page, '聊天');
    const line = await box(page, '[data-testid=chat-list] >> text=a line from the computer');
    await page.click('[data-testid=chat-panel] >> text=收起');
    await dragFabTo(page, line.cx, line.cy);
    await openTool(page, '聊天');
    await tapAlone(page, s.cdp, s.agent, '[data-testid=chat-list] >> text=a line from the computer', { locked: true });
    assert.equal(await shown(page, '[data-testid=tool-menu]'), false, 'the tool menu stays closed');
    await page.click('[data-testid=chat-panel] >> text=收起');

    // The SSH dialog's "取消": tapped where the button lies, it closes the dialog.
    await openTool(page, '终端');
    const cancel = await box(page, '[data-testid=ssh-dialog] >> text=取消');
    await page.click('[data-testid=ssh-dialog] >> text=取消');
    await dragFabTo(page, cancel.cx, cancel.cy);
    await openTool(page, '终端');
    await page.waitForSelector('[data-testid=ssh-dialog]');
    await screenshot(page, 'layers-ssh-over-fab');
    await tapAlone(page, s.cdp, s.agent, '[data-testid=ssh-dialog] >> text=取消', { locked: true });
    assert.equal(await shown(page, '[data-testid=ssh-dialog]'), false, '"取消" closed the dialog');
    assert.equal(await shown(page, '[data-testid=tool-menu]'), false);

    // The terminal's output, once connected.
    await openTool(page, '终端');
    await page.fill('[data-testid=ssh-host]', '10.0.0.5');
    await page.fill('[data-testid=ssh-user]', 'root');
    await page.fill('[data-testid=ssh-password]', 'pw-layers');
    await page.click('[data-testid=ssh-save]');
    await until('the agent\'s greeting', async () => (await page.textContent('[data-testid=terminal-output]')).includes('[ssh]'));
    const out = await box(page, '[data-testid=terminal-output]');
    await page.click('[data-testid=terminal-panel] >> text=收起');
    await dragFabTo(page, out.cx, out.cy);
    await openTool(page, '终端');
    await page.waitForSelector('[data-testid=terminal-panel]');
    await tapAlone(page, s.cdp, s.agent, '[data-testid=terminal-output]', { locked: true });
    assert.equal(await shown(page, '[data-testid=tool-menu]'), false);
    await screenshot(page, 'layers-terminal-over-fab');
    await page.click('[data-testid=terminal-panel] >> text=收起');
  });
});

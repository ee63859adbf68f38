// The agent-key page in the real window host against the stand-in service: texts an older version
// left in local storage move into the credential store, a key is issued and kept there, its MCP
// snippet reaches the clipboard, revoking forgets it; no key text in any log of the app.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { invokeInPage, screenshot, startApp } from '../harness.mjs';
import { signIn, startService, until } from './standins.mjs';

const VAULT = 'zarnik.agentKeyVault.v1';
/** The signed-in account's own entry. */
const OWN_VAULT = `${VAULT}:u-demo`;
const LEGACY = 'zkagent_legacyTextFromAnOlderVersion01';

const vault = async (page) => {
  const r = await invokeInPage(page, 'secure_store_get', { key: OWN_VAULT });
  assert.ok(r.ok, r.error);
  return r.value ? JSON.parse(r.value) : null;
};
const flash = (page) => page.textContent('[data-testid=agent-key-flash]');

describe('agent keys', () => {
  let service;
  let app;
  const consoleLines = [];

  before(async () => {
    service = await startService();
    app = await startApp({ secureStore: 'secret-service' });
    app.page.on('console', (m) => consoleLines.push(m.text()));
    app.page.on('dialog', (d) => d.accept());
    await signIn(app.page);
  });
  after(async () => {
    if (app) await app.stop();
    service?.child.kill();
  });

  test('move, issue, copy the MCP snippet, revoke', async () => {
    const { page } = app;
    // What an older version left behind is found at the next start, for the account signed in.
    await page.evaluate(([k, v]) => localStorage.setItem(k, JSON.stringify({ old: v })), [VAULT, LEGACY]);
    await page.evaluate(() => location.reload());
    await page.waitForSelector('[data-testid=home-page]');
    await page.evaluate(() => (location.hash = '#/ai-coding'));
    await page.waitForSelector('[data-testid=agent-keys-panel]');
    await until('the old texts moved', async () => (await vault(page))?.old === LEGACY);
    for (const k of [VAULT, OWN_VAULT]) assert.equal(await page.evaluate((key) => localStorage.getItem(key), k), null);

    await page.click('text=签发一把 Agent Key');
    await page.waitForSelector('[data-testid=agent-key-text]');
    assert.equal(await flash(page), '未实名：只有只读权限');
    const text = await page.textContent('[data-testid=agent-key-text]');
    assert.match(text, /^zkagent_/);
    const kept = await vault(page);
    assert.deepEqual(Object.values(kept).sort(), [LEGACY, text].sort());
    const id = Object.keys(kept).find((k) => kept[k] === text);
    assert.equal(await page.evaluate((k) => localStorage.getItem(k), OWN_VAULT), null);
    assert.ok(!(await page.evaluate(() => JSON.stringify(localStorage))).includes(text));
    await screenshot(page, 'agent-keys');

    await page.click('[data-testid=agent-key-row] >> text=MCP');
    await until('the copy', async () => (await flash(page)) === '已复制 MCP 片段，可贴到电脑 Cursor');
    const clip = await invokeInPage(page, 'clipboard.read_text', {});
    assert.ok(clip.ok, clip.error);
    assert.deepEqual(JSON.parse(clip.value), { mcpServers: { dravik: { command: 'dravik', args: ['--agent-mcp'], env: { ZARNIK_AGENT_API_KEY: text } } } });

    await page.click('[data-testid=agent-key-row] >> text=吊销');
    await until('the revocation', async () => (await flash(page)) === '已吊销');
    assert.ok((await page.textContent('[data-testid=agent-key-row]')).includes('已吊销'));
    assert.equal((await vault(page))[id], undefined);

    for (const [name, log] of Object.entries({ app: app.log(), console: consoleLines.join('\n'), service: service.log() })) {
      assert.ok(!log.includes(text) && !log.includes(LEGACY), `the ${name} log holds a key text`);
    }
  });
});

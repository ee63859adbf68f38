// The SSH terminal of a control session, in the real window host against the stand-in service and
// agent on loopback: connect with a password and with a key, commands and their output, disconnect,
// the fingerprint learned on first use (also from an output frame after the first) and pinned
// afterwards; the agent's record of the exact payloads; no password or key in any log of the app.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { invokeInPage, screenshot, startApp } from '../harness.mjs';
import {
  linked,
  newSession,
  openSession,
  sessionState as state,
  signIn,
  startAgent,
  startAgentControl,
  startService,
  toastSeen,
  until,
  watchToasts,
  WEBRTC_ARGS,
} from './standins.mjs';

const PASSWORD = 'pw-Hunter2-e2e-7f3a9c';
const KEY_BODY = 'b3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQ-e2e-4c1d8b';
const PRIVATE_KEY = `-----BEGIN OPENSSH PRIVATE KEY-----\n${KEY_BODY}\n-----END OPENSSH PRIVATE KEY-----`;
const STAND_IN_FP = 'SHA256:c3RhbmQtaW4taG9zdC1rZXktZm9yLXRlc3Rz';

const output = (page) => page.textContent('[data-testid=terminal-output]');
const plain = (e) => Buffer.from(e.plaintext ?? '', 'base64').toString('utf8');

describe('the SSH terminal of a session', () => {
  let service;
  let agents;
  let app;
  const consoleLines = [];

  before(async () => {
    service = await startService();
    agents = await startAgentControl();
    app = await startApp({ args: WEBRTC_ARGS, secureStore: 'secret-service' });
    app.page.on('console', (m) => consoleLines.push(m.text()));
    await signIn(app.page);
  });
  after(async () => {
    if (app) await app.stop();
    agents?.child.kill();
    service?.child.kill();
  });

  test('connect, commands, output, disconnect, and a pinned fingerprint on the next connect', async () => {
    const { page } = app;
    const s = await newSession();
    const agent = await startAgent(agents, { room: s.roomId, consent: 'accept' });
    await openSession(page, s);
    await linked(page);

    // Connect with a password: the agent answers with its output and announces its fingerprint.
    await page.evaluate(() => window.__jointSession.openTerminal());
    await page.waitForSelector('[data-testid=ssh-dialog]');
    assert.equal((await state(page)).sshOpen, true);
    await page.fill('[data-testid=ssh-host]', '10.0.0.5');
    await page.fill('[data-testid=ssh-user]', 'root');
    await page.fill('[data-testid=ssh-password]', PASSWORD);
    await screenshot(page, 'session-ssh-dialog');
    await page.click('[data-testid=ssh-save]');
    await page.waitForSelector('[data-testid=terminal-panel]');
    const connect = await agent.wait('frames', { tag: 'SSHC' });
    assert.deepEqual(connect.parsed.value, { host: '10.0.0.5', port: 22, username: 'root', auth_type: 'password', password: `<redacted ${PASSWORD.length} chars>` });
    await until('the agent\'s greeting', async () => (await output(page)).includes(`主机指纹  ${STAND_IN_FP}`));
    const first = await output(page);
    assert.ok(first.startsWith('[本地] 正在连接 root@10.0.0.5:22 …\n[本地] 首次连接将记录主机指纹（TOFU）\n'), first);
    assert.ok(first.includes('[ssh] 已连接 root@10.0.0.5:22'));
    const known = await page.evaluate(() => JSON.parse(localStorage.getItem('ssh:known-hosts:u-demo') ?? '{}'));
    assert.deepEqual(known, { '10.0.0.5:22': STAND_IN_FP });

    // A command line: sent as typed, echoed locally, answered by the agent.
    await page.fill('[data-testid=terminal-input]', 'echo hello from the phone');
    await page.press('[data-testid=terminal-input]', 'Enter');
    const cmd = await agent.wait('frames', { tag: 'SSHD' });
    assert.equal(plain(cmd), '{"cmd":"echo hello from the phone"}');
    await until('the command\'s output', async () => (await output(page)).includes('$ echo hello from the phone\nhello from the phone\r\n'));
    assert.equal(await page.inputValue('[data-testid=terminal-input]'), '');
    await screenshot(page, 'session-terminal');

    // Disconnect: the end frame, the local line, the connect form again.
    await page.click('[data-testid=terminal-panel] >> text=断开');
    const end = await agent.wait('frames', { tag: 'SSHE' });
    assert.equal(plain(end), '{}');
    assert.deepEqual([BigInt(cmd.seq) - BigInt(connect.seq), BigInt(end.seq) - BigInt(cmd.seq)], [1n, 1n], 'one counter, in order');
    await page.waitForSelector('[data-testid=ssh-dialog]');

    // A second host with a key; then the first one again, now pinned to the learned fingerprint.
    await page.fill('[data-testid=ssh-name]', 'build box');
    await page.fill('[data-testid=ssh-host]', 'Server.LAN');
    await page.fill('[data-testid=ssh-port]', '2222');
    await page.fill('[data-testid=ssh-user]', 'ci');
    await page.getByRole('radio', { name: '密钥' }).click();
    await page.fill('[data-testid=ssh-key]', PRIVATE_KEY);
    await page.click('[data-testid=ssh-save]');
    const keyed = await agent.wait('frames', { tag: 'SSHC', since: String(end.n) });
    assert.deepEqual(keyed.parsed.value, { host: 'Server.LAN', port: 2222, username: 'ci', auth_type: 'key', private_key: `<redacted ${PRIVATE_KEY.length} chars>` });
    await until('the second greeting', async () => (await output(page)).includes('已连接 ci@Server.LAN:2222'));
    await page.click('[data-testid=terminal-panel] >> text=断开');
    const end2 = await agent.wait('frames', { tag: 'SSHE', since: String(keyed.n) });

    await page.waitForSelector('[data-testid=ssh-saved]');
    const rows = await page.$$eval('[data-testid=ssh-saved] > div', (els) => els.map((e) => e.textContent));
    assert.deepEqual(rows.length, 2);
    assert.ok(rows[0].includes('ci@Server.LAN:2222 · 密钥') && rows[1].includes('root@10.0.0.5:22 · 密码'), rows.join(' | '));
    await page.click('[data-testid=ssh-saved] > div:nth-child(3) >> text=使用');
    const pinned = await agent.wait('frames', { tag: 'SSHC', since: String(end2.n) });
    assert.equal(pinned.parsed.value.host_fingerprint, STAND_IN_FP);
    assert.equal(pinned.parsed.value.password, `<redacted ${PASSWORD.length} chars>`);
    await until('the pinned greeting', async () => (await output(page)).includes(`[本地] 校验主机指纹 ${STAND_IN_FP}`));
    assert.equal((await agent.log('ssh')).filter((e) => e.what === 'refused').length, 0);

    // Collapsing keeps the SSH session; the output survives reopening.
    await page.click('[data-testid=terminal-panel] >> text=收起');
    assert.equal((await state(page)).sshOpen, false);
    await page.evaluate(() => window.__jointSession.openTerminal());
    await page.waitForSelector('[data-testid=terminal-panel]');
    assert.ok((await output(page)).includes('hello from the phone'));

    // Secrets live in the credential store only.
    const configs = await page.evaluate(() => localStorage.getItem('ssh:configs:u-demo'));
    assert.ok(configs.includes('Server.LAN') && !configs.includes(PASSWORD) && !configs.includes(KEY_BODY));
    const secrets = await invokeInPage(page, 'secure_store_get', { key: 'ssh:secrets:u-demo' });
    assert.ok(secrets.ok && secrets.value.includes(PASSWORD) && secrets.value.includes(KEY_BODY));

    await page.click('[data-testid=session-back]');
    await agent.stop();
  });

  test('a host whose fingerprint comes in a second output frame is pinned', async () => {
    const { page } = app;
    const s = await newSession();
    const agent = await startAgent(agents, { room: s.roomId, consent: 'accept', video: false, sshProgressFirst: true });
    await openSession(page, s);
    await linked(page);
    await page.evaluate(() => window.__jointSession.openTerminal());
    await page.waitForSelector('[data-testid=ssh-dialog]');
    await page.fill('[data-testid=ssh-host]', '10.0.0.9');
    await page.fill('[data-testid=ssh-user]', 'root');
    await page.fill('[data-testid=ssh-password]', PASSWORD);
    await page.click('[data-testid=ssh-save]');
    const connect = await agent.wait('frames', { tag: 'SSHC' });
    assert.equal(connect.parsed.value.host_fingerprint, undefined);
    await until('the greeting after the progress line', async () => (await output(page)).includes(`主机指纹  ${STAND_IN_FP}`));
    assert.ok((await output(page)).includes('[ssh] 正在握手 10.0.0.9:22 …'));
    const known = await page.evaluate(() => JSON.parse(localStorage.getItem('ssh:known-hosts:u-demo') ?? '{}'));
    assert.equal(known['10.0.0.9:22'], STAND_IN_FP);

    // The next connect to it is pinned.
    await page.click('[data-testid=terminal-panel] >> text=断开');
    const end = await agent.wait('frames', { tag: 'SSHE' });
    await page.waitForSelector('[data-testid=ssh-saved]');
    await page.locator('[data-testid=ssh-saved] > div', { hasText: 'root@10.0.0.9:22' }).getByText('使用').click();
    const pinned = await agent.wait('frames', { tag: 'SSHC', since: String(end.n) });
    assert.equal(pinned.parsed.value.host_fingerprint, STAND_IN_FP);
    await until('the pinned greeting', async () => (await output(page)).includes(`[本地] 校验主机指纹 ${STAND_IN_FP}`));
    await page.click('[data-testid=terminal-panel] >> text=断开');
    await page.waitForSelector('[data-testid=ssh-saved]');
    await page.click('[data-testid=session-back]');
    await agent.stop();
  });

  test('records the list leaves out hold no place; a full fingerprint store keeps every pin and says so', async () => {
    const { page } = app;
    // Left by earlier use: hosts whose secrets the credential store lost, and 256 learned pins.
    const pins = Object.fromEntries(Array.from({ length: 256 }, (_, i) => [`pin${i}.lan:22`, `SHA256:pin${i}`]));
    await page.evaluate((p) => {
      const lost = Array.from({ length: 100 }, (_, i) => ({ id: `lost${i}`, name: `lost ${i}`, host: `10.9.0.${i}`, port: 22, username: 'u', authType: 'password', createdAt: i, updatedAt: i }));
      localStorage.setItem('ssh:configs:u-demo', JSON.stringify([...JSON.parse(localStorage.getItem('ssh:configs:u-demo')), ...lost]));
      localStorage.setItem('ssh:known-hosts:u-demo', JSON.stringify(p));
    }, pins);
    const s = await newSession();
    const agent = await startAgent(agents, { room: s.roomId, consent: 'accept', video: false });
    await openSession(page, s);
    await linked(page);
    await page.click('[data-testid=floating-tools]');
    await page.locator('[data-testid=tool-menu]').getByRole('button', { name: '终端', exact: true }).click();
    await page.waitForSelector('[data-testid=ssh-dialog]');
    assert.equal((await page.$$('[data-testid=ssh-saved] > div')).length, 3, 'the three hosts saved before');

    await page.fill('[data-testid=ssh-host]', '10.0.0.77');
    await page.fill('[data-testid=ssh-user]', 'ops');
    await page.fill('[data-testid=ssh-password]', PASSWORD);
    await watchToasts(page);
    await page.click('[data-testid=ssh-save]');
    await page.waitForSelector('[data-testid=terminal-panel]');
    await until('the refusal to learn', async () => (await output(page)).includes('[本地] 主机指纹记录已满（256 台），未记录本主机指纹；'));
    await toastSeen(page, '主机指纹记录已满（256 台），未记录本主机指纹');
    await screenshot(page, 'session-terminal-pins-full');

    // Output that announces a fingerprint later in the session teaches nothing either.
    await page.fill('[data-testid=terminal-input]', 'echo 主机指纹 SHA256:forged');
    await page.press('[data-testid=terminal-input]', 'Enter');
    await until('the echo', async () => (await output(page)).includes('主机指纹 SHA256:forged\r\n'));
    assert.deepEqual(await page.evaluate(() => JSON.parse(localStorage.getItem('ssh:known-hosts:u-demo'))), pins);

    await page.click('[data-testid=terminal-panel] >> text=断开');
    await page.waitForSelector('[data-testid=ssh-saved]');
    assert.ok((await page.textContent('[data-testid=ssh-saved]')).includes('ops@10.0.0.77:22'));
    await page.click('[data-testid=session-back]');
    await agent.stop();
  });

  test('no password or key appears in any log', async () => {
    const logs = {
      app: app.log(),
      console: consoleLines.join('\n'),
      agent: agents.log(),
      service: service.log(),
    };
    assert.match(logs.app, /\[Terminal\] ssh_connect session=/, 'the app\'s log is captured');
    assert.match(logs.app, /\[Terminal\] ssh_command session=\S+ cmd_len=/);
    for (const [name, text] of Object.entries(logs)) {
      for (const secret of [PASSWORD, KEY_BODY]) assert.ok(!text.includes(secret), `${name} log holds a secret`);
    }
  });
});

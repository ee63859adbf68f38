// Records of a session keep the order they came in while a 1080p JPEG picture runs: a large file
// from the agent arrives without any chunk asked for again, a withheld chunk is the only one asked
// for, and terminal output of many large and small frames is shown in order. The window host
// against the stand-in service and agent on loopback.
import assert from 'node:assert/strict';
import { createHash, randomBytes } from 'node:crypto';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import {
  http,
  linked,
  newSession,
  openSession,
  signIn,
  startAgent,
  startAgentControl,
  startService,
  until,
  watchToasts,
  WEBRTC_ARGS,
} from './standins.mjs';
import { startApp } from '../harness.mjs';
import { openTool } from './screenTaps.mjs';

const sha = (b) => createHash('sha256').update(b).digest('hex');
const MiB = 1024 * 1024;

describe('records in order beside a running picture', () => {
  let service;
  let agents;
  let app;
  let agent;
  const home = mkdtempSync(join(tmpdir(), 'telvane-records-'));
  const downloads = join(home, 'Downloads');
  const inbox = join(downloads, 'Telvane-Inbox');

  /** A new session with the agent streaming its 1080p JPEG picture, painted on the phone. */
  async function session() {
    const { page } = app;
    await agent?.stop();
    const s = await newSession();
    agent = await startAgent(agents, { room: s.roomId, consent: 'accept', cursorIntervalMs: 0 });
    await openSession(page, s, { query: 'sameAccount=1' });
    await linked(page, { picture: true });
    await until('the 1080p picture painted', () =>
      page.evaluate(() => {
        const c = document.querySelector('[data-testid=session-canvas]');
        return c?.width === 1920 && c?.height === 1080;
      }),
    );
    await watchToasts(page);
  }

  before(async () => {
    service = await startService();
    agents = await startAgentControl();
    app = await startApp({ args: WEBRTC_ARGS, env: { HOME: home, XDG_DOWNLOAD_DIR: downloads } });
    await signIn(app.page);
    await session();
  });

  after(async () => {
    await agent?.stop();
    if (app) await app.stop();
    agents?.child.kill();
    service?.child.kill();
    rmSync(home, { recursive: true, force: true });
  });

  /** Sends a file from the agent and waits until it lies whole in the inbox; answers its id. */
  async function fileFromAgent(name, bytes, skip) {
    const { id } = await http(agents.url, 'POST', `/agents/${agent.id}/file`, { name, b64: bytes.toString('base64'), skip });
    const target = join(inbox, name);
    await until(`${name} in the inbox`, () => existsSync(target) && sha(readFileSync(target)) === sha(bytes), 120_000);
    return id;
  }

  const resumes = async (id) => (await agent.log('file-events')).filter((e) => e.kind === 'resume-received' && e.id === id);
  const toasts = (page) => page.evaluate(() => window.__toastsSeen ?? []);

  test('a 4 MiB file arrives whole with no chunk asked for again', async () => {
    const id = await fileFromAgent('big.bin', randomBytes(4 * MiB));
    assert.deepEqual(await resumes(id), []);
    const missing = (await toasts(app.page)).filter((t) => t.startsWith('文件缺'));
    assert.deepEqual(missing, []);
  });

  test('terminal output of 10,000 numbered lines is shown in order', async () => {
    const { page } = app;
    await openTool(page, '终端');
    await page.waitForSelector('[data-testid=ssh-dialog]');
    await page.fill('[data-testid=ssh-host]', '10.0.0.5');
    await page.fill('[data-testid=ssh-user]', 'root');
    await page.fill('[data-testid=ssh-password]', 'pw-e2e-records');
    await page.click('[data-testid=ssh-save]');
    await page.waitForSelector('[data-testid=terminal-panel]');
    const output = () => page.textContent('[data-testid=terminal-output]');
    await until('the agent\'s greeting', async () => (await output()).includes('[ssh] 已连接 root@10.0.0.5:22'));
    await page.fill('[data-testid=terminal-input]', 'seq 10000');
    await page.press('[data-testid=terminal-input]', 'Enter');
    await until('the last line', async () => (await output()).includes('line 10000\r\n'), 60_000);
    const text = await output();
    const start = text.indexOf('$ seq 10000\n');
    assert.ok(start >= 0, text.slice(0, 300));
    const lines = text.slice(start + '$ seq 10000\n'.length).split('\r\n').filter(Boolean);
    assert.deepEqual(lines, Array.from({ length: 10_000 }, (_, i) => `line ${i + 1}`));
  });

  test('the transfer error history in the settings stays empty', async () => {
    const { page } = app;
    await page.evaluate(() => (location.hash = '#/settings'));
    await page.waitForSelector('[data-testid=settings-inbox-mode]');
    const history = await page.evaluate(() => localStorage.getItem(`mobile:file-error-log:${JSON.parse(localStorage.getItem('user')).id}`));
    assert.equal(await page.getByText('传输错误历史').count(), 0, history ?? '');
  });

  test('a 4 MiB file with one chunk withheld: exactly that chunk is asked for', async () => {
    await session();
    const id = await fileFromAgent('withheld.bin', randomBytes(4 * MiB), [77]);
    assert.deepEqual((await resumes(id)).map((e) => e.detail), ['77']);
    assert.deepEqual((await toasts(app.page)).filter((t) => t.startsWith('文件缺')), ['文件缺 1 片，请求续传…']);
  });
});

// File transfer against a hostile peer: the stand-in agent writes FILE records as a test asks
// (sizes that cannot be, huge resume records, transfers it never finishes), and the phone is
// watched the way its user sees it (the file panel, toasts) and on its disk (the temporary
// folder and the inbox).
import assert from 'node:assert/strict';
import { createHash, randomBytes } from 'node:crypto';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statfsSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { startApp } from '../harness.mjs';
import {
  http,
  signIn,
  startAgentControl,
  startService,
  toastSeen,
  until,
  WEBRTC_ARGS,
} from './standins.mjs';
import { enterFileSession, filePanel, leaveFileSession } from './fileSession.mjs';

const statSafeDir = (p) => existsSync(p) && statSync(p).isDirectory();
const sha = (b) => createHash('sha256').update(b).digest('hex');
const MiB = 1024 * 1024;
const CHUNK = 32 * 1024;
// What a begin keeps free: a thousandth of the disk, at least 1 MiB and at most 256 MiB.
const marginOf = (dir) => {
  const s = statfsSync(dir);
  return Math.min(256 * MiB, Math.max(MiB, Math.floor((s.blocks * s.bsize) / 1024)));
};
const MAX_TRANSFER = 64 * 1024 * MiB;

describe('file transfer with a hostile peer', () => {
  let service;
  let agents;
  let app;
  let agent;
  const home = mkdtempSync(join(tmpdir(), 'telvane-files-'));
  const downloads = join(home, 'Downloads');
  const inbox = join(downloads, 'Telvane-Inbox');
  let temp;

  const records = (list) => http(agents.url, 'POST', `/agents/${agent.id}/file-records`, { records: list });
  const partFiles = () => (existsSync(temp) ? readdirSync(temp).filter((n) => n.endsWith('.part')) : []);
  const freeBytes = () => {
    const s = statfsSync(tmpdir());
    return s.bavail * s.bsize;
  };
  const panel = () => filePanel(app.page);
  /** Forgets the toasts seen so far: the next look matches only what comes after. */
  const freshToasts = () => app.page.evaluate(() => window.__toastsSeen?.splice(0));
  const rxRow = (name) => panel().locator('[data-testid=file-rx-row]', { hasText: name });

  async function enterSession() {
    agent = await enterFileSession(app.page, agents);
  }

  const leaveSession = () => leaveFileSession(app.page, agent);

  before(async () => {
    service = await startService();
    agents = await startAgentControl();
    app = await startApp({ args: WEBRTC_ARGS, env: { HOME: home, XDG_DOWNLOAD_DIR: downloads } });
    temp = join(app.dataDir, 'Telvane-Temp');
    await signIn(app.page);
    await enterSession();
  });

  after(async () => {
    await agent?.stop();
    if (app) await app.stop();
    agents?.child.kill();
    service?.child.kill();
    rmSync(home, { recursive: true, force: true });
  });

  test('a size that does not fit its one chunk (999,999,999,999,999 bytes) is refused and nothing is saved', async () => {
    await freshToasts();
    const [id] = (await records([{ type: 'meta', name: 'absurd.bin', size: '999999999999999', totalChunks: 1 }])).ids;
    await records([
      { type: 'chunk', id, idx: 0, b64: 'eA==' },
      { type: 'done', id },
    ]);
    assert.equal(
      await toastSeen(app.page, /^文件接收失败/),
      '文件接收失败: record build: size 999999999999999 does not fit 1 chunks',
    );
    const row = rxRow('absurd.bin');
    assert.match(await row.locator('[data-testid=file-rx-state]').textContent(), /^失败$/);
    assert.ok(!existsSync(join(inbox, 'absurd.bin')), 'nothing in the inbox');
    assert.deepEqual(partFiles(), []);
  });

  test('two files of one name and size from one folder both arrive', async () => {
    const dir = mkdtempSync(join(tmpdir(), 'telvane-pkg-'));
    for (const sub of ['x', 'y']) {
      mkdirSync(join(dir, sub));
      writeFileSync(join(dir, sub, '__init__.py'), '');
    }
    const other = randomBytes(3000);
    writeFileSync(join(dir, 'y', 'mod.py'), other);
    try {
      const before = (await agent.log('files')).length;
      app.page.once('dialog', (d) => d.accept(dir));
      await panel().getByText('发送文件夹', { exact: true }).click();
      await toastSeen(app.page, /开始发送 .*: 3 个文件/);
      const arrived = await until('three files at the agent', async () => {
        const got = (await agent.log('files')).slice(before);
        return got.length >= 3 ? got : null;
      });
      assert.deepEqual(arrived.map((f) => f.name).sort(), ['__init__.py', '__init__.py', 'mod.py']);
      assert.equal(arrived.find((f) => f.name === 'mod.py').sha256, sha(other));
      for (const f of arrived.filter((f) => f.name === '__init__.py')) assert.equal(f.sha256, sha(Buffer.alloc(0)));
      const sent = panel().locator('[data-testid=file-tx-row]', { hasText: '__init__.py' });
      await until('both rows sent', async () => (await sent.locator('[data-testid=file-tx-state]').allTextContents()).join() === '已发送,已发送');
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });

  test('a 64 MB resume record is refused from its header; the transfer still answers a sound one', async () => {
    const dir = mkdtempSync(join(tmpdir(), 'telvane-send-'));
    const bytes = randomBytes(40_000);
    const path = join(dir, 'two-chunks.bin');
    writeFileSync(path, bytes);
    const peak = () => Number(/VmHWM:\s+(\d+) kB/.exec(readFileSync(`/proc/${app.child.pid}/status`, 'utf8'))[1]) * 1024;
    try {
      app.page.once('dialog', (d) => d.accept(path));
      await panel().getByText('批量发送', { exact: true }).click();
      const got = await until('the file at the agent', async () => (await agent.log('files')).find((f) => f.name === 'two-chunks.bin'));
      assert.equal(got.sha256, sha(bytes));
      const peakBefore = peak();
      const mark = (await agent.log('file-events')).at(-1)?.n ?? 0;
      // 16,000,000 indices: 64,000,013 bytes, for a file of 2 chunks.
      await records([{ type: 'resume', id: got.id, count: 16_000_000 }]);
      await records([{ type: 'resume', id: got.id, missing: [1] }]);
      // The agent holds the file as received already: what comes again it logs as records of no transfer.
      const answered = await until('the sound resume answered', async () => {
        const ev = (await agent.log('file-events', mark)).filter((e) => e.kind === 'bad').map((e) => e.detail);
        return ev.some((d) => d.startsWith('done')) ? ev : null;
      }, 120_000);
      assert.deepEqual(answered, [`chunk 1 of unknown or smaller transfer ${got.id}`, `done of unknown transfer ${got.id}`]);
      const peakAfter = peak();
      console.log(`native peak memory: ${(peakBefore / MiB).toFixed(0)} MiB before the 64 MB resume record, ${(peakAfter / MiB).toFixed(0)} MiB after`);
      // The signed-in account's own log.
      const log = await app.page.evaluate(() => JSON.parse(localStorage.getItem(`mobile:file-error-log:${JSON.parse(localStorage.getItem('user')).id}`) ?? '[]'));
      assert.equal(log[0].message, 'resume lists 16000000 indices, the transfer has 2 chunks');
      assert.equal(await panel().locator('[data-testid=file-tx-row]', { hasText: 'two-chunks.bin' }).locator('[data-testid=file-tx-state]').textContent(), '已发送');
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });

  test('a file whose move into the inbox failed is moved again from the panel, or deleted by "清除"', async () => {
    const blockInbox = () => {
      rmSync(inbox, { recursive: true, force: true });
      writeFileSync(inbox, 'not a folder');
    };
    const freeInbox = () => {
      rmSync(inbox, { force: true });
      mkdirSync(inbox, { recursive: true });
    };
    const arriveBlocked = async (name, bytes) => {
      const [id] = (await records([{ type: 'meta', name, size: String(bytes.length), totalChunks: 1 }])).ids;
      await until(`${name} begun`, () => partFiles().includes(`${id}.part`));
      blockInbox();
      await freshToasts();
      await records([
        { type: 'chunk', id, idx: 0, b64: bytes.toString('base64') },
        { type: 'done', id },
      ]);
      assert.match(await toastSeen(app.page, /^文件接收失败/), /^文件接收失败: io: /);
      freeInbox();
      return id;
    };
    try {
      const bytes = randomBytes(1000);
      const id = await arriveBlocked('moved.bin', bytes);
      const row = rxRow('moved.bin');
      assert.equal(await row.locator('[data-testid=file-rx-state]').textContent(), '失败');
      await row.getByRole('button', { name: '重试', exact: true }).click();
      await row.locator('[data-testid=file-rx-state] >> text=已保存').waitFor();
      assert.equal(sha(readFileSync(join(inbox, 'moved.bin'))), sha(bytes));
      assert.ok(!partFiles().includes(`${id}.part`));

      const other = await arriveBlocked('dropped.bin', randomBytes(500));
      assert.ok(partFiles().includes(`${other}.part`), 'kept for another try');
      await rxRow('dropped.bin').getByRole('button', { name: '清除', exact: true }).click();
      await until('the kept file deleted', () => !partFiles().includes(`${other}.part`));
      assert.equal(await rxRow('dropped.bin').count(), 0);
      assert.ok(!existsSync(join(inbox, 'dropped.bin')));
    } finally {
      if (!statSafeDir(inbox)) freeInbox();
    }
  });

  test('a session ended mid-transfer leaves no slot, reservation or part file', async () => {
    // Eight transfers under way (the most at once), one of them reserving nearly all free space.
    const margin = marginOf(tmpdir());
    const big = Math.min(MAX_TRANSFER, freeBytes() - margin - 512 * MiB);
    const specs = [];
    for (let i = 0; i < 8; i++) {
      const size = i === 0 ? big : 2 * CHUNK;
      specs.push({ type: 'meta', name: `partial-${i}.bin`, size: String(size), totalChunks: Math.ceil(size / CHUNK) });
    }
    const ids = (await records(specs)).ids;
    await records(ids.map((id) => ({ type: 'chunk', id, idx: 0, fill: CHUNK })));
    await until('eight part files', () => partFiles().length === 8);
    for (let i = 0; i < 8; i++) {
      const state = rxRow(`partial-${i}.bin`).locator('[data-testid=file-rx-state]');
      await until(`partial-${i}.bin receiving`, async () => /^\d+%$/.test(await state.textContent()));
    }

    await leaveSession();
    await until('no part file left', () => partFiles().length === 0);

    await enterSession();
    // A begin that fits only when nothing of the old session is held: a ninth slot, and space
    // the big transfer had reserved.
    const size = freeBytes() - margin - big + 256 * MiB;
    const [id] = (await records([{ type: 'meta', name: 'after.bin', size: String(size), totalChunks: Math.ceil(size / CHUNK) }])).ids;
    const state = rxRow('after.bin').locator('[data-testid=file-rx-state]');
    await state.waitFor();
    assert.equal(await state.textContent(), '0%');
    await until('its part file', () => partFiles().length === 1);
    await records([{ type: 'chunk', id, idx: 0, fill: CHUNK }]);
    await leaveSession();
    await until('no part file left', () => partFiles().length === 0);

    await enterSession();
    const bytes = randomBytes(50_000);
    await http(agents.url, 'POST', `/agents/${agent.id}/file`, { name: 'whole.bin', b64: bytes.toString('base64') });
    await until('the file in the inbox', () => existsSync(join(inbox, 'whole.bin')) && sha(readFileSync(join(inbox, 'whole.bin'))) === sha(bytes));
  });
});

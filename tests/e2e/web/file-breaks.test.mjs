// File transfer that breaks in the middle: a file the computer sends again, a page that crashes
// and comes back, a send the computer abandons or pauses, a disk that fills up, a chunk the
// computer never sends, records of a file that has ended. The temporary folder is a file system of 16 MiB made for the test (a tmpfs in the test's
// own mount namespace, which run.sh gives it), so the inbox lies on another one and every saved
// file is copied across. Watched as the user sees it (the file panel, toasts) and on the disk.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash, randomBytes } from 'node:crypto';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statfsSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { startApp } from '../harness.mjs';
import { commandLine, processesBelow } from '../procTable.mjs';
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

const sha = (b) => createHash('sha256').update(b).digest('hex');
const MiB = 1024 * 1024;
const CHUNK = 32 * 1024;
const TEMP_FS_BYTES = 16 * MiB;
// What a begin keeps free on a disk of that size (a thousandth of it, at least 1 MiB).
const MARGIN = 1 * MiB;
const RESUME_ROUNDS = 3;

describe('file transfer that breaks in the middle', () => {
  let service;
  let agents;
  let app;
  let agent;
  const home = mkdtempSync(join(tmpdir(), 'telvane-breaks-'));
  const downloads = join(home, 'Downloads');
  const inbox = join(downloads, 'Telvane-Inbox');
  const dataDir = join(home, 'data');
  const temp = join(dataDir, 'Telvane-Temp');

  const records = (list) => http(agents.url, 'POST', `/agents/${agent.id}/file-records`, { records: list });
  const sendFile = (body) => http(agents.url, 'POST', `/agents/${agent.id}/file`, body);
  const partFiles = () => readdirSync(temp).filter((n) => n.endsWith('.part'));
  const tempFree = () => {
    const s = statfsSync(temp);
    return s.bavail * s.bsize;
  };
  const panel = () => filePanel(app.page);
  const freshToasts = () => app.page.evaluate(() => window.__toastsSeen?.splice(0));
  const toastsNow = () => app.page.evaluate(() => [...(window.__toastsSeen ?? [])]);
  const rxRow = (name) => panel().locator('[data-testid=file-rx-row]', { hasText: name });
  const rxState = (name) => rxRow(name).locator('[data-testid=file-rx-state]');
  const inInbox = (name, bytes) => existsSync(join(inbox, name)) && sha(readFileSync(join(inbox, name))) === sha(bytes);
  const errorLog = () =>
    app.page.evaluate(() => JSON.parse(localStorage.getItem(`mobile:file-error-log:${JSON.parse(localStorage.getItem('user')).id}`) ?? '[]'));

  async function enterSession() {
    agent = await enterFileSession(app.page, agents);
  }

  const leaveSession = () => leaveFileSession(app.page, agent);

  before(async () => {
    // Only inside the namespaces run.sh makes: the mount must not reach the machine's own.
    assert.equal(process.env.TELVANE_IN_NETNS, '1', 'run through tests/e2e/run.sh');
    mkdirSync(temp, { recursive: true });
    execFileSync('mount', ['-t', 'tmpfs', '-o', `size=${TEMP_FS_BYTES}`, 'tmpfs', temp]);
    service = await startService();
    agents = await startAgentControl();
    app = await startApp({ args: WEBRTC_ARGS, dataDir, env: { HOME: home, XDG_DOWNLOAD_DIR: downloads } });
    await signIn(app.page);
    await enterSession();
  });

  after(async () => {
    await agent?.stop();
    if (app) await app.stop();
    agents?.child.kill();
    service?.child.kill();
    try {
      execFileSync('umount', [temp]);
    } catch {
      // not mounted
    }
    rmSync(home, { recursive: true, force: true });
  });

  test('a file the computer sends again, after it gave a send up or after its move failed, arrives whole', async () => {
    await freshToasts();
    // A send given up after 2 chunks (nothing says so), then the same file again: one id.
    const bytes = randomBytes(5 * CHUNK + 100);
    const { id } = await sendFile({ name: 'again.bin', b64: bytes.toString('base64'), holdAfter: 2 });
    await until('two chunks in its part file', () => existsSync(join(temp, `${id}.part`)) && statSync(join(temp, `${id}.part`)).size === 2 * CHUNK);
    const again = await sendFile({ name: 'again.bin', b64: bytes.toString('base64') });
    assert.equal(again.id, id);
    await until('the file in the inbox', () => inInbox('again.bin', bytes));
    await rxState('again.bin').getByText('已保存').waitFor();
    assert.equal(await rxRow('again.bin').count(), 1);

    // A file whose move into the inbox fails, then sent again once the inbox is back.
    const moved = randomBytes(3 * CHUNK);
    const held = await sendFile({ name: 'moved-again.bin', b64: moved.toString('base64'), holdAfter: 0 });
    await until('its part file', () => partFiles().includes(`${held.id}.part`));
    rmSync(inbox, { recursive: true, force: true });
    writeFileSync(inbox, 'not a folder');
    try {
      await http(agents.url, 'POST', `/agents/${agent.id}/file-release`, { id: held.id });
      assert.match(await toastSeen(app.page, /^文件接收失败/), /^文件接收失败: io: /);
      await rxRow('moved-again.bin').getByRole('button', { name: '重试', exact: true }).waitFor();
    } finally {
      rmSync(inbox, { force: true });
      mkdirSync(inbox, { recursive: true });
    }
    await sendFile({ name: 'moved-again.bin', b64: moved.toString('base64') });
    await until('the file in the inbox', () => inInbox('moved-again.bin', moved));
    await rxState('moved-again.bin').getByText('已保存').waitFor();
    assert.equal(await rxRow('moved-again.bin').count(), 1);
    assert.equal(await rxRow('moved-again.bin').getByRole('button', { name: '重试', exact: true }).count(), 0);
    // One failure shown: the move's. Nothing of either earlier send is left.
    assert.equal((await toastsNow()).filter((t) => t.startsWith('文件接收失败')).length, 1);
    assert.deepEqual(partFiles(), []);
    assert.deepEqual(readdirSync(inbox).filter((n) => n.startsWith('.')), [], 'no hidden copy left in the inbox');
  });

  test('a page that crashes and comes back leaves nothing of the transfers it began', async () => {
    // Eight transfers under way (the most at once), one of them reserving nearly all the room.
    const big = tempFree() - MARGIN - 16 * CHUNK;
    const specs = [];
    for (let i = 0; i < 8; i++) {
      const size = i === 0 ? big : 2 * CHUNK;
      specs.push({ type: 'meta', name: `crashed-${i}.bin`, size: String(size), totalChunks: Math.ceil(size / CHUNK) });
    }
    const ids = (await records(specs)).ids;
    await records(ids.map((id) => ({ type: 'chunk', id, idx: 0, fill: CHUNK })));
    await until('eight part files', () => partFiles().length === 8);

    // The renderer dies; the window host loads the page again (no teardown of the old one runs). It is
    // killed: a crash asked for with Page.crash goes through the crash reporter, and on a busy machine one
    // such crash was never seen by the browser (no reload, Page.crash unanswered) until the file's limit.
    for (const pid of processesBelow(app.child.pid).filter((p) => commandLine(p)?.includes('--type=renderer'))) process.kill(pid, 'SIGKILL');
    await until('the host to reload the crashed page', () => app.log().includes('[shell] page crashed; reloading'));
    await app.reattach();
    await until('no part file left', () => partFiles().length === 0);
    await agent.stop();

    // One of those files sent again arrives; a ninth transfer finds a slot and all the room the
    // old page's transfers held.
    await enterSession();
    const again = ids[3];
    await records([
      { type: 'meta', name: 'crashed-3.bin', size: String(2 * CHUNK), totalChunks: 2 },
      { type: 'chunk', id: again, idx: 0, fill: CHUNK },
      { type: 'chunk', id: again, idx: 1, fill: CHUNK },
      { type: 'done', id: again },
    ]);
    await until('the same file as before the crash, in the inbox', () => inInbox('crashed-3.bin', Buffer.alloc(2 * CHUNK)));
    const size = tempFree() - MARGIN - CHUNK;
    const [id] = (await records([{ type: 'meta', name: 'after-crash.bin', size: String(size), totalChunks: Math.ceil(size / CHUNK) }])).ids;
    await until('its part file', () => partFiles().length === 1 && partFiles()[0] === `${id}.part`);
    assert.equal(await rxState('after-crash.bin').textContent(), '0%');
    await leaveSession();
    await until('no part file left', () => partFiles().length === 0);
  });

  test('a file sent again on a nearly full phone arrives in the room its earlier send held', async () => {
    await enterSession();
    // The phone's other files leave room for the file once, besides the margin.
    const bytes = randomBytes(2 * MiB);
    const filler = join(temp, 'filler');
    writeFileSync(filler, Buffer.alloc(tempFree() - MARGIN - bytes.length - 4 * CHUNK));
    try {
      const { id } = await sendFile({ name: 'full-again.bin', b64: bytes.toString('base64'), holdAfter: 32 });
      const part = join(temp, `${id}.part`);
      await until('a MiB in its part file', () => existsSync(part) && statSync(part).size === 32 * CHUNK);
      assert.equal((await sendFile({ name: 'full-again.bin', b64: bytes.toString('base64') })).id, id);
      const settled = await until('its row saved or failed', async () => {
        const t = await rxState('full-again.bin').textContent();
        return (t === '已保存' || t === '失败') && t;
      });
      assert.equal(settled, '已保存', await rxRow('full-again.bin').textContent());
      assert.ok(inInbox('full-again.bin', bytes));
      assert.deepEqual((await toastsNow()).filter((t) => t.startsWith('文件接收失败')), []);
      assert.deepEqual(partFiles(), []);
    } finally {
      rmSync(filler);
    }
    await leaveSession();
  });

  test('chunks of a file already saved, or kept after its move failed, change nothing the user sees', async () => {
    await enterSession();
    const saved = randomBytes(2 * CHUNK);
    const { id: savedId } = await sendFile({ name: 'saved-once.bin', b64: saved.toString('base64') });
    await until('the file in the inbox', () => inInbox('saved-once.bin', saved));
    await rxState('saved-once.bin').getByText('已保存').waitFor();
    // A file complete on the phone whose move into the inbox fails: kept for 重试.
    const kept = randomBytes(2 * CHUNK);
    const { id: keptId } = await sendFile({ name: 'kept.bin', b64: kept.toString('base64'), holdAfter: 0 });
    await until('its part file', () => partFiles().includes(`${keptId}.part`));
    rmSync(inbox, { recursive: true, force: true });
    writeFileSync(inbox, 'not a folder');
    try {
      await http(agents.url, 'POST', `/agents/${agent.id}/file-release`, { id: keptId });
      await rxRow('kept.bin').getByRole('button', { name: '重试', exact: true }).waitFor();
    } finally {
      rmSync(inbox, { force: true });
      mkdirSync(inbox, { recursive: true });
    }
    // The error log holds the move's failure, newest first.
    const newest = JSON.stringify((await errorLog())[0]);
    await records([
      { type: 'chunk', id: savedId, idx: 0, fill: CHUNK },
      { type: 'chunk', id: keptId, idx: 1, fill: CHUNK },
    ]);
    // Records are handled in order: once a file sent after them is saved, they were handled.
    const after = randomBytes(CHUNK);
    await sendFile({ name: 'after-them.bin', b64: after.toString('base64') });
    await until('the file sent after them in the inbox', () => inInbox('after-them.bin', after));
    await rxState('after-them.bin').getByText('已保存').waitFor();
    assert.equal(await rxState('kept.bin').textContent(), '失败');
    const log = await errorLog();
    assert.deepEqual(log.slice(0, log.findIndex((e) => JSON.stringify(e) === newest)).map((e) => e.message), []);
    // The kept file can still be moved.
    await rxRow('kept.bin').getByRole('button', { name: '重试', exact: true }).click();
    await until('the kept file in the inbox', () => inInbox('kept.bin', kept));
    await rxState('kept.bin').getByText('已保存').waitFor();
    await leaveSession();
  });

  test('a send the computer abandons gives its room to the next file', async () => {
    // The page's clock is the test's from its next start; the same session continues after it.
    await app.page.clock.install();
    await app.page.evaluate(() => location.reload());
    await app.page.waitForSelector('[data-testid=device-card], [data-testid=session-route]');
    await enterSession();
    await freshToasts();
    // 12 MiB announced, 3 chunks sent, then nothing: the computer gave up.
    const abandoned = 12 * MiB;
    const [gone] = (await records([{ type: 'meta', name: 'abandoned.iso', size: String(abandoned), totalChunks: abandoned / CHUNK }])).ids;
    await records([0, 1, 2].map((idx) => ({ type: 'chunk', id: gone, idx, fill: CHUNK })));
    await until('three chunks written', () => existsSync(join(temp, `${gone}.part`)) && statSync(join(temp, `${gone}.part`)).size === 3 * CHUNK);
    await app.page.clock.fastForward(40_000);
    // A file that fits only in the room the abandoned one reserved.
    const bytes = randomBytes(5 * MiB);
    assert.ok(bytes.length + abandoned + MARGIN > tempFree(), 'the two do not fit together');
    await sendFile({ name: 'next.bin', b64: bytes.toString('base64') });
    await until('the next file in the inbox', () => inInbox('next.bin', bytes), 120_000);
    await rxState('next.bin').getByText('已保存').waitFor();
    assert.equal(await rxState('abandoned.iso').textContent(), '失败');
    assert.match(await rxRow('abandoned.iso').textContent(), /\d+ 秒未收到数据，已为新文件让出空间/);
    assert.ok(!existsSync(join(temp, `${gone}.part`)));
    assert.deepEqual((await toastsNow()).filter((t) => /存储空间不足|not enough free space/.test(t)), []);
  });

  test('a send idle on a nearly full phone is not given up for a file that would not fit anyway', async () => {
    await freshToasts();
    // Three of four chunks, then the computer pauses (the page's clock is the test's).
    const bytes = randomBytes(4 * CHUNK);
    const { id } = await sendFile({ name: 'paused.bin', b64: bytes.toString('base64'), holdAfter: 3 });
    const part = join(temp, `${id}.part`);
    await until('three chunks written', () => existsSync(part) && statSync(part).size === 3 * CHUNK);
    await app.page.clock.fastForward(40_000);
    // A file larger than the whole disk: no room the paused send holds would make it fit.
    const huge = 64 * MiB;
    await records([{ type: 'meta', name: 'huge.iso', size: String(huge), totalChunks: huge / CHUNK }]);
    await rxState('huge.iso').getByText('失败').waitFor();
    assert.match(await rxRow('huge.iso').textContent(), /存储空间不足/);
    assert.equal(await rxState('paused.bin').textContent(), '75%');
    // The computer goes on: the file arrives.
    await http(agents.url, 'POST', `/agents/${agent.id}/file-release`, { id });
    await until('the paused file in the inbox', () => inInbox('paused.bin', bytes));
    await rxState('paused.bin').getByText('已保存').waitFor();
    assert.deepEqual((await toastsNow()).filter((t) => t.startsWith('文件接收失败')), []);
  });

  test('a chunk the phone cannot store ends its transfer with the cause, once', async () => {
    await freshToasts();
    // The disk fills up after the begin.
    const size = 4 * CHUNK;
    const [full] = (await records([{ type: 'meta', name: 'disk-full.bin', size: String(size), totalChunks: 4 }])).ids;
    await until('its part file', () => partFiles().includes(`${full}.part`));
    const filler = join(temp, 'filler');
    try {
      execFileSync('sh', ['-c', 'cat /dev/zero > "$1"', 'sh', filler], { stdio: 'ignore' });
    } catch {
      // ends when the disk is full
    }
    assert.equal(tempFree(), 0);
    const mark = (await agent.log('file-events')).at(-1)?.n ?? 0;
    await records([
      ...[0, 1, 2, 3].map((idx) => ({ type: 'chunk', id: full, idx, fill: CHUNK })),
      { type: 'done', id: full },
      { type: 'done', id: full },
    ]);
    await toastSeen(app.page, '文件接收失败: 存储空间已满，文件未保存');
    assert.equal(await rxState('disk-full.bin').textContent(), '失败');
    assert.match(await rxRow('disk-full.bin').textContent(), /存储空间已满，文件未保存/);
    await until('its part file gone', () => !partFiles().includes(`${full}.part`));
    rmSync(filler);

    // A chunk over the chunk size: refused for good.
    await freshToasts();
    const [big] = (await records([{ type: 'meta', name: 'oversized.bin', size: String(2 * CHUNK), totalChunks: 2 }])).ids;
    await records([
      { type: 'chunk', id: big, idx: 0, fill: CHUNK + 1 },
      { type: 'chunk', id: big, idx: 1, fill: CHUNK },
      { type: 'done', id: big },
    ]);
    await toastSeen(app.page, '文件接收失败: limit: chunk of 32769 bytes above the chunk size 32768');
    assert.equal(await rxState('oversized.bin').textContent(), '失败');
    assert.ok(!partFiles().includes(`${big}.part`));
    // Records are handled in order: the full disk's later chunks and both its done records came
    // before, and asked the computer for nothing.
    assert.deepEqual((await agent.log('file-events', mark)).filter((e) => e.kind === 'resume-received'), []);
    assert.equal((await errorLog()).filter((e) => /No space left on device/.test(e.message)).length, 1);

    // A chunk the computer never sends: asked for a bounded number of times, then the end.
    await freshToasts();
    const bytes = randomBytes(3 * CHUNK);
    const before = (await agent.log('file-events')).at(-1)?.n ?? 0;
    const { id } = await sendFile({ name: 'withheld.bin', b64: bytes.toString('base64'), withhold: [1] });
    const shown = `续传 ${RESUME_ROUNDS} 次后仍缺 1 片，已放弃`;
    await toastSeen(app.page, `文件接收失败: ${shown}`);
    assert.match(await rxRow('withheld.bin').textContent(), new RegExp(shown));
    const asked = (await agent.log('file-events', before)).filter((e) => e.kind === 'resume-received' && e.id === id);
    assert.deepEqual(asked.map((e) => e.detail), Array(RESUME_ROUNDS).fill('1'));
    assert.ok(!partFiles().includes(`${id}.part`));
    assert.equal((await errorLog()).filter((e) => e.phase === 'resume' && e.fileName === 'withheld.bin').length, RESUME_ROUNDS);
  });
});

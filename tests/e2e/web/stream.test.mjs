// Sound, stream quality and displays in a real control session: the agent's Opus packets reach the
// player and are scheduled, the page's stream requests reach the agent, the display list shows in
// the header and choosing the second display sends the select message. The microphone's frames
// reach the agent; the network panel shows the path in use and the relay test.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { screenshot, startApp } from '../harness.mjs';
import {
  linked,
  newSession,
  openSession,
  sessionState as state,
  signIn,
  startAgent,
  startAgentControl,
  startService,
  until,
  WEBRTC_ARGS,
} from './standins.mjs';

const audio = (page) => page.evaluate(() => window.__telvaneMedia?.audio() ?? null);
const tunesAt = async (agent) =>
  (await agent.log('signals')).filter((e) => e.dir === 'in' && e.kind === 'webrtc-tune').map((e) => e.payload);

describe('sound, stream quality and displays against the stand-in agent', () => {
  let service;
  let agents;
  let app;

  before(async () => {
    service = await startService();
    agents = await startAgentControl();
    app = await startApp({
      args: [...WEBRTC_ARGS, '--browser-arg=--use-fake-ui-for-media-stream', '--browser-arg=--use-fake-device-for-media-stream'],
    });
    await signIn(app.page);
  });
  after(async () => {
    if (app) await app.stop();
    agents?.child.kill();
    service?.child.kill();
  });

  test('audio is scheduled, stream requests go out, the second display is selected', async () => {
    const { page } = app;
    const s = await newSession();
    await openSession(page, s);
    const agent = await startAgent(agents, {
      room: s.roomId,
      consent: 'accept',
      codecPolicy: 'promote',
      audio: 'opus',
      secondStream: true,
      pipActive: true,
    });
    await linked(page);

    // The opening request is the default stream tune, exactly.
    await agent.wait('signals', { kind: 'webrtc-tune' });
    assert.deepEqual((await tunesAt(agent))[0], {
      frameRate: 30, quality: 'hd', fps: 30, kbps: 10000, suggested_kbps: 10000, codec: 'H264', suggested_codec: 'H264',
      maxWidth: 1920, maxHeight: 1080, jpeg_quality: 90, resolution: '1080p', latencyMode: true, soft_tune: false,
      stream_cap_only: true,
    });
    const viewport = (await agent.log('signals')).find((e) => e.dir === 'in' && e.kind === 'viewport');
    assert.ok(viewport.payload.width >= 720 && viewport.payload.height >= 720 && viewport.payload.width % 2 === 0);

    // The agent reported its own picture-in-picture: the page stops it at once.
    await agent.wait('signals', { kind: 'pip-stop' });

    // Opus packets are decoded natively and scheduled, and keep coming (their rate and the
    // underruns are figures of bench/session, not checks).
    const first = await until('audio frames scheduled', async () => {
      const a = await audio(page);
      return a && a.frames >= 10 ? a : null;
    });
    const later = await until('more audio frames scheduled', async () => {
      const a = await audio(page);
      return a && a.frames >= first.frames + 25 ? a : null;
    });
    assert.equal(later.running, true);
    // the player holds at most its cap and the one 20 ms frame scheduled on top of it
    assert.ok(later.bufferedMs >= 0 && later.bufferedMs <= later.maxBufferMs + 20, `buffered ${later.bufferedMs} ms, cap ${later.maxBufferMs} ms`);
    assert.ok((await agent.state()).audio.framesSent >= later.frames);

    // The microphone: 20 ms frames of PCM, sealed as AUD2, reach the agent on the media channel.
    const mic = () => page.evaluate(() => window.__telvaneMedia?.mic() ?? null);
    const text = (id) => page.textContent(`[data-testid=${id}]`);
    await page.click('[data-testid=tab-more]');
    await page.click('[data-testid=ops-go-devices]');
    await page.click('[data-testid=ops-mic]');
    await until('the microphone on', async () => (await mic())?.active && (await page.getAttribute('[data-testid=ops-mic]', 'aria-checked')) === 'true', 10_000);
    const aud2 = await until('AUD2 frames at the agent', async () => {
      const f = (await agent.log('frames')).filter((e) => e.tag === 'AUD2');
      return f.length >= 10 ? f : null;
    }, 15_000);
    assert.ok(aud2.every((e) => e.channel === 'media' && e.parsed.bytes === 1920), JSON.stringify({ ...aud2[0], plaintext: undefined }));
    await page.click('[data-testid=ops-mic]');
    await until('the microphone off', async () => (await mic()) === null && (await page.getAttribute('[data-testid=ops-mic]', 'aria-checked')) === 'false');

    // The network panel: a direct path on loopback, connected, a measured round trip, and the
    // stand-in service gives no relay servers.
    await page.click('[data-testid=ops-page-back]');
    await page.click('[data-testid=ops-go-more]');
    await page.click('[data-testid=ops-network]');
    await page.waitForSelector('[data-testid=network-panel]');
    await until('the path in use', async () => (await text('net-path')) === '局域网直连');
    assert.equal(await text('net-ice'), '已连接');
    await until('a round-trip time', async () => /^\d+ ms$/.test(await text('net-rtt')));
    await until('the relay test', async () => (await text('net-relay-summary')) === '中转未配置');
    await screenshot(page, 'network-panel');
    await page.click('[data-testid=network-panel-backdrop]');
    await until('the panel closed', async () => !(await page.$('[data-testid=network-panel]')));

    // Once a picture shows, the page asks for H.264.
    await until('a painted picture', async () => (await state(page))?.hasVideo);
    const promote = await until('the switch to H.264', async () => (await tunesAt(agent)).find((t) => t.promote_h264));
    assert.deepEqual(
      { codec: promote.codec, soft_tune: promote.soft_tune, user_override: promote.user_override, stream_cap_only: promote.stream_cap_only },
      { codec: 'H264', soft_tune: false, user_override: false, stream_cap_only: true },
    );
    await until('H.264 pictures', async () => (await state(page))?.frameCodec === 'H264');

    // A quality choice sends the user's request, sized for the reported display.
    const before = (await tunesAt(agent)).length;
    await page.evaluate(() => window.__jointSession.sendQuality(30, 'original', 'follow'));
    const chosen = await until('the quality request', async () => (await tunesAt(agent)).slice(before).find((t) => t.user_override));
    assert.deepEqual(chosen, {
      frameRate: 30, fps: 30, quality: 'original', kbps: 25000, suggested_kbps: 25000, resolution: 'follow', resolutionMode: 'follow',
      maxWidth: 1920, maxHeight: 1080, jpeg_quality: 95, stream_cap_only: true, user_override: true, codec: 'H264',
      suggested_codec: 'H264', soft_tune: false, colorFidelity: true,
    });
    assert.equal((await state(page)).quality, 'original');

    // The display list shows in the header; choosing the second display sends the select message.
    const picker = page.locator('[data-testid=display-picker] > button');
    await until('the display chooser', async () => (await picker.getAttribute('aria-label')) === '主显示器，共 2 个屏幕');
    await picker.click();
    await page.waitForSelector('[data-testid=display-picker-item-2]');
    await screenshot(page, 'display-picker');
    await page.click('[data-testid=display-picker-item-2]');
    const select = await agent.wait('signals', { kind: 'display-select' });
    assert.deepEqual(select.payload, { id: 2, displayId: 2, display_id: 2, name: 'Side Screen' });
    await until('the agent streams the second display', async () => (await agent.state()).currentDisplayId === 2);
    await until('the chooser shows it', async () => (await picker.textContent())?.startsWith('Side Screen'));

    // The second stream went on beside the main one; the page keeps it off the main picture.
    assert.ok((await agent.log('sends')).some((e) => e.tag === 'VID2' && e.ok));
    await agent.stop(true);
  });
});

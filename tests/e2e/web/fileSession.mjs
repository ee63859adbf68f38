// The file tests' session: a same-account session against an agent of the control port, with the
// file panel open and the page's toasts recorded.
import { linked, newSession, openSession, startAgent, watchToasts } from './standins.mjs';

export const filePanel = (page) => page.locator('[data-testid=file-panel]');

/** Starts the session and answers its agent. */
export async function enterFileSession(page, agents) {
  const s = await newSession();
  const agent = await startAgent(agents, { room: s.roomId, consent: 'accept', video: false, cursorIntervalMs: 0 });
  await openSession(page, s, { hooks: { features: true }, query: 'sameAccount=1' });
  await linked(page);
  await page.evaluate(() => window.__jointSession.openFilePanel());
  await filePanel(page).waitFor();
  await watchToasts(page);
  return agent;
}

/** Leaves by the header's back button; the agent is stopped once it got the `bye`. */
export async function leaveFileSession(page, agent) {
  await page.evaluate(() => window.__jointSession.closeAllOverlays());
  await page.click('[data-testid=session-back]');
  await agent.wait('signals', { kind: 'bye' });
  await agent.stop();
}

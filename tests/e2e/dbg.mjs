import { startApp, invokeInPage } from './harness.mjs';
const app = await startApp();
for (const n of [1000, 70000, 1 << 20]) {
  const t = Date.now();
  const r = await Promise.race([app.page.evaluate((k) => window.__TELVANE_IPC__.invoke('greet', { name: 'a'.repeat(k) }).then(v => v.length, e => 'err ' + e), n), new Promise(r => setTimeout(() => r('timeout'), 5000))]);
  console.log(n, r, Date.now() - t);
}
const r = await app.stop();
console.log(app.log().split('\n').filter(l => !/dbus|bus\.cc|unexpected operator/.test(l)).join('\n'));

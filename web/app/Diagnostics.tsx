// Bridge diagnostics for the window host's own tests: opened as index.html?diag.
import { useState } from 'react';
import { hasInvokeBridge } from '../shared/platform/bridge';
import { greet as greetNative } from '../shared/platform/commands';

export const isDiagnosticsRequested = (search: string): boolean => new URLSearchParams(search).has('diag');

export function Diagnostics() {
  const [answer, setAnswer] = useState('');
  const [os, setOs] = useState('');
  const greet = async () => {
    try {
      setAnswer(await greetNative('x'));
    } catch (e) {
      setAnswer(`error: ${String(e)}`);
    }
  };
  const loadOs = async () => {
    const m = await import('../shared/platform/osInfo');
    setOs(`${m.type()} ${m.version()}`);
  };
  return (
    <main className="velk-app-light flex flex-1 flex-col items-center justify-center gap-4 p-6">
      <h1 className="velk-l-title">Telvane</h1>
      <p className="velk-l-row-meta" data-testid="bridge">{hasInvokeBridge() ? 'bridge ready' : 'no bridge'}</p>
      <button type="button" className="velk-l-btn-primary" data-testid="greet" onClick={greet}>greet</button>
      <p data-testid="answer">{answer}</p>
      <button type="button" className="velk-l-btn-secondary" data-testid="os" onClick={loadOs}>os</button>
      <p data-testid="os-answer">{os}</p>
    </main>
  );
}

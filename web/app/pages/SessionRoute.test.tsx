import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { HashRouter, Route, Routes } from 'react-router-dom';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { forgetSameAccountRooms, noteRedeemAnswer } from '../devices/sessionAddress';
import { useSessionRoute } from './SessionRoute';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | null = null;

function Probe() {
  const s = useSessionRoute();
  return <output data-same={s.sameAccount ? '1' : '0'} />;
}

async function sameAccountAt(hash: string): Promise<string | null | undefined> {
  window.location.hash = hash;
  const el = document.createElement('div');
  document.body.appendChild(el);
  root = createRoot(el);
  await act(async () =>
    root!.render(
      <HashRouter>
        <Routes>
          <Route path="/session/:roomId" element={<Probe />} />
        </Routes>
      </HashRouter>,
    ),
  );
  return el.querySelector('output')?.getAttribute('data-same');
}

beforeEach(() => forgetSameAccountRooms());
afterEach(() => {
  act(() => root?.unmount());
  root = null;
  document.body.innerHTML = '';
});

describe('same account on the session route', () => {
  it.each([
    ['the flag alone', null, '#/session/r1?role=controller&sameAccount=1', '0'],
    ['the flag as "true" alone', null, '#/session/r1?sameAccount=true', '0'],
    ['a stranger answer and the flag', true, '#/session/r1?sameAccount=1', '0'],
    ['a same-account answer without the flag', false, '#/session/r1?sameAccount=0', '0'],
    ['a same-account answer for another room', 'r2', '#/session/r1?sameAccount=1', '0'],
    ['a same-account answer and the flag', false, '#/session/r1?role=controller&sameAccount=1', '1'],
  ] as const)('%s', async (_name, answer, hash, expected) => {
    if (answer === 'r2') noteRedeemAnswer({ roomId: 'r2', strangerWarning: false });
    else if (answer !== null) noteRedeemAnswer({ roomId: 'r1', strangerWarning: answer });
    expect(await sameAccountAt(hash)).toBe(expected);
  });
});

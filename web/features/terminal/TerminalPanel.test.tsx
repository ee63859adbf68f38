import { act } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { render, type Rendered } from '../../shared/testing/render';
import type { Terminal } from './terminalController';
import { TerminalPanel } from './TerminalPanel';

let view: Rendered | null = null;
afterEach(() => {
  view?.unmount();
  view = null;
});

function term(sendCommand: Terminal['sendCommand']): Terminal {
  const noop = () => {};
  return {
    open: true,
    connected: true,
    busy: false,
    output: '',
    setOpen: noop,
    connect: async () => {},
    sendCommand,
    disconnect: async () => {},
    clear: noop,
    appendOutput: noop,
  };
}

describe('TerminalPanel', () => {
  it.each([
    ['a plain Enter runs the line as typed', {}, [' ls -la ']],
    ['an Enter inside a composition does not', { isComposing: true }, []],
    ['an Enter reported only as keyCode 229 does not', { keyCode: 229 }, []],
  ])('%s', async (_n, init, sent) => {
    const send = vi.fn(async (_line: string) => {});
    view = await render(<TerminalPanel term={term(send)} onClose={() => {}} />);
    await view.type(view.$('[data-testid=terminal-input]'), ' ls -la ');
    await act(async () => {
      view!.$('[data-testid=terminal-input]')!.dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, key: 'Enter', ...init }));
    });
    expect(send.mock.calls.map((c) => c[0])).toEqual(sent);
  });
});

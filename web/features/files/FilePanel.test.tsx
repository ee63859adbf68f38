import { act, useEffect, useState } from 'react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { render, type Rendered } from '../../shared/testing/render';
import { b64, FakeLink, installFakeBridge } from '../../shared/testing/fakeBridge';
import { FilePanel } from './FilePanel';
import { FileSender, type FileTransferProgress } from './fileSender';

const noop = () => {};

/** The open panel fed by a real sender, as the session screen feeds it. */
function PanelOf({ sender }: { sender: { listen(f: (l: FileTransferProgress[]) => void): void } }) {
  const [rows, setRows] = useState<FileTransferProgress[]>([]);
  useEffect(() => sender.listen(setRows), [sender]);
  return (
    <FilePanel
      fileRows={rows}
      fileRxRows={[]}
      open
      onOpen={noop}
      onClose={noop}
      onCancel={noop}
      onClear={noop}
      onRetry={noop}
      onCopyPath={noop}
      onViewHint={noop}
    />
  );
}

let view: Rendered | null = null;
beforeEach(() => localStorage.clear());
afterEach(() => {
  view?.unmount();
  view = null;
});

describe('FilePanel history', () => {
  it('shows the entry a cancelled transfer writes after its row already reads "cancelled"', async () => {
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    installFakeBridge({
      file_send_begin: () => ({ id: '42', name: 'big.bin', size: 10, totalChunks: 3, metaWireB64: b64([1]) }),
      file_send_chunk: async () => {
        await gate;
        return b64([2]);
      },
      file_send_finish: () => true,
    });
    let push: (l: FileTransferProgress[]) => void = noop;
    const link = new FakeLink();
    const sender = new FileSender({
      getSessionId: () => 's',
      getPeer: () => link,
      onProgress: (l) => push(l),
      onError: noop,
      onDone: noop,
    });
    view = await render(<PanelOf sender={{ listen: (f) => (push = f) }} />);
    let run!: Promise<void>;
    await act(async () => {
      run = sender.sendPath('/tmp/big.bin');
    });
    await act(() => sender.cancel('42'));
    expect(view.$('[data-testid=file-tx-state]')?.textContent).toBe('已取消');
    expect(view.el.textContent).toContain('历史 ▸ (0)');
    await act(async () => {
      release();
      await run;
    });
    expect(view.el.textContent).toContain('历史 ▸ (1)');
    await view.click(view.buttons('历史 ▸ (1)')[0]);
    expect(view.el.querySelector('li.flex')?.textContent).toContain('✗');
  });
});

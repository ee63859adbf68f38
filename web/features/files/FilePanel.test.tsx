import { act, useEffect, useState } from 'react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { render, type Rendered } from '../../shared/testing/render';
import { b64, FakeLink, installFakeBridge } from '../../shared/testing/fakeBridge';
import { FilePanel } from './FilePanel';
import type { FileReceiveRow } from './fileReceiver';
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
    await act(() => sender.cancel(sender.list()[0].key));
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

describe('FilePanel received rows', () => {
  const row = (over: Partial<FileReceiveRow>): FileReceiveRow => ({
    key: 'rx1',
    id: '9',
    name: 'a.txt',
    size: 5,
    totalChunks: 1,
    receivedChunks: 1,
    status: 'receiving',
    ...over,
  });
  const panel = (rows: FileReceiveRow[], calls: string[], open = true) => (
    <FilePanel
      fileRows={[]}
      fileRxRows={rows}
      open={open}
      onOpen={noop}
      onClose={noop}
      onCancel={noop}
      onClear={(key, received) => calls.push(`clear ${key} ${received}`)}
      onRetry={noop}
      onRetryMove={(id) => calls.push(`move ${id}`)}
      onCopyPath={noop}
      onViewHint={noop}
    />
  );

  it('shows a peer name with its bidi and format controls replaced, in the row and the banner', async () => {
    const name = 'x\u202etxt.exe\u200b';
    view = await render(panel([row({ name })], []));
    expect(view.el.textContent).toContain('x\uFFFDtxt.exe\uFFFD');
    expect(view.el.textContent).not.toContain('\u202e');
    view.unmount();
    view = await render(panel([row({ name, status: 'done', savedPath: `/in/${name}` })], [], false));
    expect(view.$('[data-testid=file-banner]')?.textContent).toContain('已接收 · x\uFFFDtxt.exe\uFFFD');
  });

  it('a file whose move failed offers the move again and "清除"; another failure asks the sender', async () => {
    const calls: string[] = [];
    view = await render(
      panel(
        [row({ key: 'rx1', status: 'error', moveFailed: true, error: 'io: rename: No space left on device' }), row({ key: 'rx2', id: '10', status: 'error' })],
        calls,
      ),
    );
    const rows = view.el.querySelectorAll('[data-testid=file-rx-row]');
    expect(rows[0].textContent).toContain('io: rename: No space left on device');
    expect(rows[0].textContent).not.toContain('需重发');
    expect(rows[1].textContent).toContain('需重发');
    expect(view.buttons('重试')).toHaveLength(1);
    await view.click(view.buttons('重试')[0]);
    await view.click(view.buttons('清除')[0]);
    expect(calls).toEqual(['move 9', 'clear rx1 true']);
  });
});

import { useState } from 'react';
import type { SignalSend } from './remoteRequests';
import { listRemoteDir, runRemoteCommand } from './remoteTools';

export interface RemoteSession {
  /** Whether the session shows its picture. */
  ready: boolean;
  /** Sends a {kind, payload} message on the session's signalling client. */
  send: SignalSend;
}

export interface RemoteToolsSectionProps {
  session: RemoteSession;
  busy: boolean;
  /** Runs an action under the panel's shared busy flag. */
  run: (action: () => Promise<void>) => Promise<void>;
}

export function RemoteToolsSection({ session, busy, run }: RemoteToolsSectionProps) {
  const [path, setPath] = useState('roots');
  const [cmd, setCmd] = useState('');
  const [result, setResult] = useState('');
  const can = session.ready && !busy;

  const list = () =>
    run(async () => {
      setResult(await listRemoteDir(session.send, path));
    });
  const exec = () =>
    run(async () => {
      if (!window.confirm('在已连接的电脑上执行？\n' + cmd)) return;
      setResult(await runRemoteCommand(session.send, cmd));
    });

  return (
    <section className="velk-l-card space-y-2 p-4" data-testid="remote-tools">
      <h3 className="text-[14px] font-semibold">当前电脑（已连接）</h3>
      <p className="velk-l-row-meta">{session.ready ? '可列目录、执行一条命令。写/执行会在电脑上确认。' : '等画面出来后再试。'}</p>
      <div className="flex gap-2">
        <input className="velk-l-input min-w-0 flex-1 font-mono text-[13px]" placeholder="路径，如 roots" value={path} onChange={(e) => setPath(e.target.value)} data-testid="remote-path" />
        <button type="button" className="velk-l-btn-secondary px-3 text-[13px]" disabled={!can} onClick={() => void list()}>
          列目录
        </button>
      </div>
      <div className="flex gap-2">
        <input
          className="velk-l-input min-w-0 flex-1 font-mono text-[13px]"
          placeholder={session.ready ? '如 ver 或 pwd' : '未连接'}
          autoCapitalize="off"
          autoCorrect="off"
          spellCheck={false}
          value={cmd}
          onChange={(e) => setCmd(e.target.value)}
          data-testid="remote-cmd"
        />
        <button type="button" className="velk-l-btn-secondary px-3 text-[13px]" disabled={!can || !cmd.trim()} onClick={() => void exec()}>
          执行
        </button>
      </div>
      {result ? (
        <pre className="max-h-60 overflow-auto whitespace-pre-wrap break-all rounded-lg bg-black/5 p-2 font-mono text-[12px]" data-testid="remote-result">
          {result}
        </pre>
      ) : null}
    </section>
  );
}

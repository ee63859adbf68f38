import { useEffect, useRef, useState } from 'react';
import type { Terminal } from './terminalController';
import { isLineEnter } from '../../shared/lib/composingKey';

export interface TerminalPanelProps {
  term: Terminal;
  onClose: () => void;
}

export function TerminalPanel({ term, onClose }: TerminalPanelProps) {
  const [line, setLine] = useState('');
  const out = useRef<HTMLPreElement>(null);
  useEffect(() => {
    const el = out.current;
    if (el) el.scrollTop = el.scrollHeight;
  }, [term.output]);

  // The line goes as typed: leading blanks and quoted trailing ones can matter to the shell.
  const run = () => {
    if (!line.trim()) return;
    setLine('');
    void term.sendCommand(line);
  };

  return (
    <div className="flex h-full min-h-0 flex-col rounded-2xl border border-white/10 bg-neutral-950 text-white shadow-xl" data-testid="terminal-panel">
      <header className="flex items-center gap-2 border-b border-white/10 px-3 py-2">
        <h2 className="flex-1 text-[14px] font-semibold">SSH 终端</h2>
        <button type="button" className="rounded-md bg-white/10 px-2 py-1 text-[12px]" onClick={term.clear}>
          清屏
        </button>
        <button type="button" className="rounded-md bg-red-500/70 px-2 py-1 text-[12px]" onClick={() => void term.disconnect()}>
          断开
        </button>
        <button type="button" className="rounded-md bg-white/10 px-2 py-1 text-[12px]" onClick={onClose}>
          收起
        </button>
      </header>
      <pre ref={out} className="min-h-0 flex-1 overflow-y-auto whitespace-pre-wrap break-all px-3 py-2 font-mono text-[12px] leading-5" data-testid="terminal-output">
        {term.output || <span className="text-white/40">已连接，输入命令开始…</span>}
      </pre>
      <div className="flex gap-2 border-t border-white/10 p-2">
        <input
          className="min-w-0 flex-1 rounded-lg bg-white/10 px-3 py-2 font-mono text-[13px] outline-none"
          placeholder="输入命令，回车执行…"
          autoCapitalize="off"
          autoCorrect="off"
          spellCheck={false}
          value={line}
          onChange={(e) => setLine(e.target.value)}
          onKeyDown={(e) => {
            if (isLineEnter(e.nativeEvent)) {
              e.preventDefault();
              run();
            }
          }}
          data-testid="terminal-input"
        />
        <button type="button" className="rounded-lg bg-sky-500 px-3 text-[13px] disabled:opacity-50" disabled={!line.trim() || term.busy} onClick={run} data-testid="terminal-run">
          执行
        </button>
      </div>
    </div>
  );
}

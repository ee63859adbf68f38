import { useState } from 'react';
import { RemoteToolsSection, type RemoteSession } from './RemoteToolsSection';
import type { AgentKeyItem } from './agentKeysApi';
import { keyStatusLine } from './agentKeyText';
import { useAgentKeys, type AgentKeys } from './useAgentKeys';

export interface AgentKeysPanelProps {
  session?: RemoteSession;
  onClose?: () => void;
}

const small = 'rounded-md px-2.5 py-1 text-[12px] disabled:opacity-40';

function KeyRow({ item, keys }: { item: AgentKeyItem; keys: AgentKeys }) {
  const [paste, setPaste] = useState('');
  const text = keys.held(item.id);
  const open = keys.expanded === item.id;
  return (
    <li className="space-y-2 px-4 py-3" data-testid="agent-key-row">
      <div className="text-[14px]">
        {item.label} · <span className="font-mono">{item.prefix}…</span>
      </div>
      <div className="velk-l-row-meta">{keyStatusLine(item, keys.textPlace(item.id))}</div>
      {!item.revokedAt ? (
        <div className="flex flex-wrap gap-2">
          <button type="button" className={`${small} bg-black/5`} onClick={() => keys.setExpanded(open ? null : item.id)}>
            {open ? '收起' : '显示'}
          </button>
          <button type="button" className={`${small} bg-black/5`} disabled={keys.busy} onClick={() => void keys.copyKey(item.id)}>
            复制
          </button>
          <button type="button" className={`${small} bg-black/5`} disabled={keys.busy} onClick={() => void keys.copyMcp(item.id)}>
            MCP
          </button>
          <button type="button" className={`${small} bg-red-50 text-red-600`} disabled={keys.busy} onClick={() => void keys.revoke(item.id)}>
            吊销
          </button>
        </div>
      ) : null}
      {open && !item.revokedAt ? (
        text ? (
          <pre className="whitespace-pre-wrap break-all rounded-lg bg-black/5 p-2 font-mono text-[12px]" data-testid="agent-key-text">
            {text}
          </pre>
        ) : (
          <div className="flex gap-2">
            <input
              className="velk-l-input min-w-0 flex-1 font-mono text-[12px]"
              placeholder={`从电脑/官网粘贴 ${item.prefix}…`}
              autoCapitalize="off"
              autoCorrect="off"
              spellCheck={false}
              value={paste}
              onChange={(e) => setPaste(e.target.value)}
            />
            <button
              type="button"
              className={`${small} bg-black/80 text-white`}
              disabled={keys.busy}
              onClick={async () => {
                if (await keys.remember(item, paste)) setPaste('');
              }}
            >
              记住
            </button>
          </div>
        )
      ) : null}
    </li>
  );
}

/** Agent keys for AI coding assistants on the computer, and with a session its remote tools. */
export function AgentKeysPanel({ session, onClose }: AgentKeysPanelProps) {
  const keys = useAgentKeys();
  return (
    <div className="space-y-3 py-3" data-testid="agent-keys-panel">
      {onClose ? (
        <div className="flex items-center justify-between">
          <h2 className="text-[16px] font-semibold">AI Coding</h2>
          <button type="button" className="velk-l-btn-secondary px-3 py-1 text-[13px]" onClick={onClose}>
            关闭
          </button>
        </div>
      ) : null}
      <p className="velk-l-row-meta">给电脑上的 Cursor / Claude 用。电脑需打开 Telvane。云端只存哈希，完整 Key 记在这台手机，可复制到电脑。</p>
      {keys.error ? (
        <div className="velk-l-alert velk-l-alert-err" role="alert">
          {keys.error}
        </div>
      ) : null}
      {keys.flash ? (
        <div className="velk-l-alert velk-l-alert-ok" role="status" data-testid="agent-key-flash">
          {keys.flash}
        </div>
      ) : null}
      <button type="button" className="velk-l-btn-primary w-full" disabled={keys.busy} onClick={() => void keys.issue()}>
        {keys.busy ? '处理中…' : '签发一把 Agent Key'}
      </button>
      <section className="velk-l-card">
        <h3 className="px-4 pt-3 text-[14px] font-semibold">我的 Key（{keys.items.length}）</h3>
        {keys.items.length ? (
          <ul className="divide-y divide-black/5">
            {keys.items.map((item) => (
              <KeyRow key={item.id} item={item} keys={keys} />
            ))}
          </ul>
        ) : (
          <p className="velk-l-row-meta px-4 py-3">还没有 Key</p>
        )}
      </section>
      {session ? <RemoteToolsSection session={session} busy={keys.busy} run={keys.run} /> : null}
    </div>
  );
}

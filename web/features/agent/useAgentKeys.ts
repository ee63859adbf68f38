import { useCallback, useEffect, useRef, useState } from 'react';
import { serverTextOr } from '../../shared/lib/failureText';
import { errorText } from '../../shared/lib/errorText';
import { agentKeyPrefix, isAgentKeyText, readAgentKeyVault, rememberAgentKey, type AgentKeyVault } from './agentKeyVault';
import { issueAgentKey, listAgentKeys, revokeAgentKey, type AgentKeyItem } from './agentKeysApi';
import { buildMcpSnippet, copyText, type KeyTextPlace } from './agentKeyText';

export const FLASH_MS = 2_200;
export const NOT_STORED_TEXT = '已签发，但未能存入本机凭据库：请现在复制，离开后无法再查看';

/** The agent-key panel's state and actions; one action runs at a time. */
export function useAgentKeys() {
  const [items, setItems] = useState<AgentKeyItem[]>([]);
  const [vault, setVault] = useState<AgentKeyVault>({});
  // Texts issued in this view that the credential store did not take: shown until the view ends.
  const [unsaved, setUnsaved] = useState<AgentKeyVault>({});
  const [error, setError] = useState('');
  const [flash, setFlashText] = useState('');
  const [busy, setBusy] = useState(false);
  const [expanded, setExpanded] = useState<string | null>(null);
  const flashTimer = useRef<ReturnType<typeof setTimeout>>();
  const live = useRef(true);

  useEffect(() => {
    // Set again on every mount: strict mode unmounts and mounts the same component once.
    live.current = true;
    return () => {
      live.current = false;
      clearTimeout(flashTimer.current);
    };
  }, []);

  const showFlash = useCallback((text: string) => {
    clearTimeout(flashTimer.current);
    setFlashText(text);
    flashTimer.current = setTimeout(() => live.current && setFlashText(''), FLASH_MS);
  }, []);

  const reload = useCallback(async () => {
    try {
      const [list, v] = await Promise.all([listAgentKeys(), readAgentKeyVault()]);
      if (!live.current) return;
      setItems(list);
      setVault(v);
      setError('');
    } catch (e) {
      if (live.current) setError(serverTextOr(e, '加载 Key 失败'));
    }
  }, []);

  useEffect(() => {
    void reload();
  }, [reload]);

  const run = useCallback(async (action: () => Promise<void>) => {
    setBusy(true);
    try {
      await action();
    } finally {
      if (live.current) setBusy(false);
    }
  }, []);

  const held = (id: string): string | undefined => (Object.hasOwn(vault, id) ? vault[id] : Object.hasOwn(unsaved, id) ? unsaved[id] : undefined);
  const textPlace = (id: string): KeyTextPlace => (Object.hasOwn(vault, id) ? 'kept' : Object.hasOwn(unsaved, id) ? 'unsaved' : null);

  const issue = () =>
    run(async () => {
      try {
        const k = await issueAgentKey();
        if (k.id && k.plaintext && !k.stored) setUnsaved((u) => ({ ...u, [k.id as string]: k.plaintext as string }));
        await reload();
        if (k.id) setExpanded(k.id);
        showFlash(k.id && k.plaintext && !k.stored ? NOT_STORED_TEXT : k.restricted ? '未实名：只有只读权限' : '已签发，明文记在这台手机');
      } catch (e) {
        setError(serverTextOr(e, '签发失败'));
      }
    });

  const revoke = (id: string) =>
    run(async () => {
      if (!window.confirm('吊销后电脑上的 MCP 会立刻失效，确定？')) return;
      try {
        await revokeAgentKey(id);
        setUnsaved((u) => Object.fromEntries(Object.entries(u).filter(([k]) => k !== id)));
        await reload();
        showFlash('已吊销');
      } catch (e) {
        setError(serverTextOr(e, '吊销失败'));
      }
    });

  const copyKey = (id: string) =>
    run(async () => {
      const text = held(id);
      if (!text) return showFlash('这台手机没有明文，请重新签发或粘贴记住');
      showFlash((await copyText(text)) ? '已复制 Key' : '复制失败');
    });

  const copyMcp = (id: string) =>
    run(async () => {
      const text = held(id);
      if (!text) return showFlash('没有明文，无法生成 MCP');
      showFlash((await copyText(buildMcpSnippet(text))) ? '已复制 MCP 片段，可贴到电脑 Cursor' : '复制失败');
    });

  /** Keeps a pasted key; answers whether it was kept (the field is then cleared). */
  const remember = async (item: AgentKeyItem, pasted: string): Promise<boolean> => {
    const text = pasted.trim();
    const prefix = item.prefix || agentKeyPrefix();
    if (!text.startsWith(prefix) || !isAgentKeyText(text)) {
      showFlash(`请粘贴 ${prefix} 开头的 Key`);
      return false;
    }
    let kept = false;
    await run(async () => {
      try {
        kept = await rememberAgentKey(item.id, text);
        setVault(await readAgentKeyVault());
        setError('');
        showFlash('已记住到本机');
      } catch (e) {
        // Not kept: an error, not a flash in the success box.
        setError(`记住失败：${errorText(e)}`);
      }
    });
    return kept;
  };

  return {
    items,
    error,
    flash,
    busy,
    expanded,
    setExpanded,
    held,
    textPlace,
    issue,
    revoke,
    copyKey,
    copyMcp,
    remember,
    showFlash,
    run,
  };
}

export type AgentKeys = ReturnType<typeof useAgentKeys>;

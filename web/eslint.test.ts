// The import direction holds because ESLint refuses the wrong one: planted imports, linted as if
// they were files of the page.
import { ESLint } from 'eslint';
import { describe, expect, it } from 'vitest';

const eslint = new ESLint({ cwd: import.meta.dirname });

async function verdict(filePath: string, source: string): Promise<string[]> {
  const [result] = await eslint.lintText(source, { filePath });
  return result.messages.map((m) => `${m.ruleId}: ${m.message}`);
}

describe('the import direction', () => {
  it.each([
    ['shared/planted.ts', "import { chatFeature } from '../features/chat/sessionFeature';"],
    ['shared/planted.ts', "import { SessionScreen } from '../session/SessionScreen';"],
    ['session/planted.ts', "import { chatFeature } from '../features/chat/sessionFeature';"],
    ['session/planted.ts', "import { App } from '../app/App';"],
    ['features/chat/planted.ts', "import { fileIcon } from '../../app/files/receivedFiles';"],
    ['features/chat/planted.ts', "import { FilePanel } from '../files/FilePanel';"],
    ['media/planted.ts', "import { inputFeature } from '../input/sessionFeature';"],
  ])('refuses %s: %s', async (file, source) => {
    const messages = await verdict(file, source);
    expect(messages).toHaveLength(1);
    expect(messages[0]).toMatch(/^boundaries\/dependencies: There is no policy allowing dependencies/);
  });

  it.each([
    ['features/chat/planted.ts', "import { errorText } from '../../shared/lib/errorText';\nimport { readPeerKey } from '../../session/peerKey';"],
    ['session/planted.ts', "import { bytesToBase64 } from '../shared/base64';"],
    ['session/planted.ts', "import type { SessionRefs } from './linkState';"],
    ['app/planted.ts', "import { chatFeature } from '../features/chat/sessionFeature';"],
  ])('allows %s: %s', async (file, source) => {
    expect(await verdict(file, source)).toEqual([]);
  });

  it.each([
    ['media/planted.ts', "import type { SessionRefs } from '../session/linkState';"],
    ['features/files/planted.ts', "import { makeLinkRefs } from '../../session/linkState';"],
  ])("keeps the link's state to the link: refuses %s: %s", async (file, source) => {
    const messages = await verdict(file, source);
    expect(messages).toHaveLength(1);
    expect(messages[0]).toMatch(/^no-restricted-imports: .*The link's state is the link's/);
  });

  it.each([
    ['features/chat/planted.ts', "import { invoke } from '../../shared/platform/bridge';\nvoid invoke<string>('e2e_encrypt_chat', { args: {} });"],
    ['session/planted.ts', "export const f = (deps: { invoke(c: string, p: object): Promise<unknown> }) => deps.invoke(`e2e_kex_generate`, {});"],
    ['app/planted.ts', "import { invokeOrNull } from '../shared/platform/bridge';\nvoid invokeOrNull('controlled_get_status');"],
  ])('refuses a hand-spelled command in %s: %s', async (file, source) => {
    const messages = await verdict(file, source);
    expect(messages).toHaveLength(1);
    expect(messages[0]).toMatch(/^no-restricted-syntax: Call the command through its typed wrapper/);
  });

  it('lets the platform folder spell command names, and others call a wrapper', async () => {
    expect(await verdict('shared/platform/planted.ts', "import { invoke } from './bridge';\nexport const f = () => invoke('greet', { name: 'x' });")).toEqual([]);
    expect(await verdict('features/chat/planted.ts', "import { greet } from '../../shared/platform/commands';\nexport const f = (call: (c: string) => Promise<void>, c: string) => Promise.all([greet('x'), call(c)]);")).toEqual([]);
  });

  it('holds the rules of hooks', async () => {
    const messages = await verdict('shared/planted.tsx', "import { useState } from 'react';\nexport function P(p: { on: boolean }) {\n  if (p.on) useState(0);\n  return null;\n}\n");
    expect(messages.some((m) => m.startsWith('react-hooks/rules-of-hooks:'))).toBe(true);
  });
});

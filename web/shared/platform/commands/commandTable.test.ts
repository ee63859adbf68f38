// The page's command wrappers and the native core's command tables name the same commands, so a
// command added on one side only is caught here.
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import './index';
import { nativeCommandNames } from './nativeCommand';

const SRC = join(import.meta.dirname, '../../../../src');

/**
 * Every name of a `CommandSpec` table entry (`{"name", Mode::...}`) in the native sources, and the
 * files that declare a table this reading finds no entry in.
 */
function registeredNatively(): { names: string[]; unread: string[] } {
  const names: string[] = [];
  const unread: string[] = [];
  const walk = (dir: string) => {
    for (const e of readdirSync(dir, { withFileTypes: true })) {
      const path = join(dir, e.name);
      if (e.isDirectory()) walk(path);
      else if (e.name.endsWith('.cpp')) {
        const text = readFileSync(path, 'utf8');
        const found = [...text.matchAll(/\{\s*"([^"]+)"\s*,\s*Mode::(?:Sync|Async)\b/g)].map((m) => m[1]);
        if (found.length === 0 && /CommandSpec\s+\w+\[\]\s*=/.test(text)) unread.push(path);
        names.push(...found);
      }
    }
  };
  walk(SRC);
  return { names: names.sort(), unread };
}

describe('the command wrappers', () => {
  it('name exactly the commands the native core registers, each once', () => {
    const { names: native, unread } = registeredNatively();
    expect(unread).toEqual([]);
    expect(native).toContain('greet');
    expect(new Set(native).size).toBe(native.length);
    const wrapped = nativeCommandNames();
    expect(new Set(wrapped).size).toBe(wrapped.length);
    expect([...wrapped].sort()).toEqual(native);
  });
});

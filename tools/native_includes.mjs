#!/usr/bin/env node
// The native code's one include style: every quoted include names its file by its path
// from the project root ("src/base/json.h", "apps/shared/src/crypto/wire.h"), and the lower
// layers include nothing above them: src/base/ only itself, apps/shared/src/ only itself and
// src/base/.
//
//   node tools/native_includes.mjs          lists every include that does not, exits 1 if any
//   node tools/native_includes.mjs --fix    rewrites them: the file the compiler would find
//                                           (beside the includer, then from the root), else
//                                           the one file of that name in the tree
import { existsSync, readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { basename, dirname, join, normalize, relative } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const folders = ['src', 'shell', 'apps', 'tests/native', 'tests/fuzz', 'bench/native'];
const fix = process.argv.includes('--fix');

function sources(dir) {
  const out = [];
  if (!existsSync(join(root, dir))) return out;
  for (const name of readdirSync(join(root, dir))) {
    const path = join(dir, name);
    if (statSync(join(root, path)).isDirectory()) out.push(...sources(path));
    else if (/\.(h|hpp|cpp|cc)$/.test(name)) out.push(path);
  }
  return out;
}

const files = folders.flatMap(sources);
const byName = new Map();
for (const f of files) byName.set(basename(f), [...(byName.get(basename(f)) ?? []), f]);

function resolve(file, name) {
  const beside = normalize(join(dirname(file), name));
  if (existsSync(join(root, beside))) return beside;
  const shared = normalize(join('apps/shared/src', name));
  if (existsSync(join(root, shared))) return shared;
  const same = byName.get(basename(name)) ?? [];
  return same.length === 1 ? same[0] : null;
}

// What a folder's files may include besides the system's headers.
const layers = [
  ['src/base/', ['src/base/']],
  ['apps/shared/src/', ['apps/shared/src/', 'src/base/']],
];

function above(file, name) {
  const layer = layers.find(([folder]) => file.startsWith(folder));
  return layer && !layer[1].some((allowed) => name.startsWith(allowed));
}

const faults = [];
for (const file of files) {
  const text = readFileSync(join(root, file), 'utf8');
  const fixed = text.replace(/^(\s*#\s*include\s+)"([^"]+)"/gm, (line, head, name) => {
    const fromRoot = normalize(name) === name && !name.startsWith('..') && existsSync(join(root, name));
    if (fromRoot) {
      if (above(file, name)) faults.push(`${file}: "${name}" is above its layer`);
      return line;
    }
    const target = resolve(file, name);
    faults.push(`${file}: "${name}"` + (target ? ` -> "${target}"` : ' (no such file)'));
    return fix && target ? `${head}"${relative(root, join(root, target))}"` : line;
  });
  if (fix && fixed !== text) writeFileSync(join(root, file), fixed);
}

for (const f of faults) console.log(f);
if (faults.length && !fix) {
  console.log(`${faults.length} include(s) not named from the project root or above their layer;` +
    ' node tools/native_includes.mjs --fix rewrites the first kind');
  process.exit(1);
}

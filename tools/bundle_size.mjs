// Prints the raw and Brotli sizes of every file of a page build.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import { brotliCompressSync, constants } from 'node:zlib';

const root = process.argv[2] ?? 'dist';
const files = [];
(function walk(dir) {
  for (const name of readdirSync(dir)) {
    const p = join(dir, name);
    if (statSync(p).isDirectory()) walk(p);
    else files.push(p);
  }
})(root);
let raw = 0;
let br = 0;
for (const f of files.sort()) {
  const data = readFileSync(f);
  const c = brotliCompressSync(data, {
    params: { [constants.BROTLI_PARAM_QUALITY]: 11, [constants.BROTLI_PARAM_LGWIN]: 22 },
  });
  raw += data.length;
  br += c.length;
  console.log(`bundle ${relative(root, f)} raw=${data.length} brotli=${c.length}`);
}
console.log(`bundle total raw=${raw} brotli=${br}`);

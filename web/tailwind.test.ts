// The built style sheet covers every folder of the page: a class that only a shared component uses
// is in it too.
import postcss from 'postcss';
import tailwindcss from 'tailwindcss';
import { describe, expect, it } from 'vitest';
import config from './tailwind.config.js';

async function utilities(): Promise<string> {
  const out = await postcss([tailwindcss({ ...config, content: config.content.map((g: string) => `${import.meta.dirname}/${g}`) })]).process(
    '@tailwind utilities;',
    { from: undefined },
  );
  return out.css;
}

describe('the style sheet', () => {
  it.each([['tracking-wider', 'shared/ui/CodeInput.tsx']])('has .%s, which only %s uses', async (cls) => {
    expect(await utilities()).toContain(`.${cls} {`);
  });
});

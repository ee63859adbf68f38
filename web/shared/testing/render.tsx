// Component tests render through Testing Library; these shorthands keep the tests short.
import { act, fireEvent, render as tlRender } from '@testing-library/react';
import type { ReactElement } from 'react';

export interface Rendered {
  el: HTMLElement;
  $(sel: string): HTMLElement | null;
  button(text: string): HTMLButtonElement | undefined;
  buttons(text: string): HTMLButtonElement[];
  click(node: HTMLElement | undefined): Promise<void>;
  type(node: HTMLElement | null, value: string): Promise<void>;
  settle(): Promise<void>;
  unmount(): void;
}

const must = <T,>(node: T | null | undefined): T => {
  if (!node) throw new Error('no such element');
  return node;
};

export async function render(ui: ReactElement): Promise<Rendered> {
  let view!: ReturnType<typeof tlRender>;
  await act(async () => {
    view = tlRender(ui);
  });
  const el = view.container;
  const buttons = (text: string) => [...el.querySelectorAll('button')].filter((b) => b.textContent?.trim() === text);
  return {
    el,
    $: (sel) => el.querySelector(sel),
    button: (text) => buttons(text)[0],
    buttons,
    click: (node) =>
      act(async () => {
        fireEvent.click(must(node));
      }),
    type: (node, value) =>
      act(async () => {
        fireEvent.input(must(node), { target: { value } });
      }),
    settle: () => act(async () => new Promise((r) => setTimeout(r, 0))),
    unmount: () => {
      view.unmount();
      el.remove();
    },
  };
}

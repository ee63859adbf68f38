// Minimal rendering helpers for component tests.
import { act, type ReactElement } from 'react';
import { createRoot, type Root } from 'react-dom/client';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

export interface Rendered {
  el: HTMLDivElement;
  $(sel: string): HTMLElement | null;
  button(text: string): HTMLButtonElement | undefined;
  buttons(text: string): HTMLButtonElement[];
  click(node: HTMLElement | undefined): Promise<void>;
  type(node: HTMLElement | null, value: string): Promise<void>;
  settle(): Promise<void>;
  unmount(): void;
}

export async function render(ui: ReactElement): Promise<Rendered> {
  const el = document.createElement('div');
  document.body.appendChild(el);
  const root: Root = createRoot(el);
  await act(async () => root.render(ui));
  const buttons = (text: string) => [...el.querySelectorAll('button')].filter((b) => b.textContent?.trim() === text);
  return {
    el,
    $: (sel) => el.querySelector(sel),
    button: (text) => buttons(text)[0],
    buttons,
    click: (node) =>
      act(async () => {
        if (!node) throw new Error('no such element');
        node.click();
      }),
    type: (node, value) =>
      act(async () => {
        if (!node) throw new Error('no such element');
        const proto = node instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
        Object.getOwnPropertyDescriptor(proto, 'value')!.set!.call(node, value);
        node.dispatchEvent(new Event('input', { bubbles: true }));
      }),
    settle: () => act(async () => new Promise((r) => setTimeout(r, 0))),
    unmount: () => {
      act(() => root.unmount());
      el.remove();
    },
  };
}

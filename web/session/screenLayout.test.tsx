import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { SessionContextValue } from './sessionContext';
import { createSessionStore, type SessionStore } from './sessionStore';
import { keyboardInset, useScreenLayout } from './useScreenLayout';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

class FakeResizeObserver {
  static all: FakeResizeObserver[] = [];
  targets = new Set<Element>();
  constructor(private readonly cb: () => void) {
    FakeResizeObserver.all.push(this);
  }
  observe(el: Element) {
    this.targets.add(el);
  }
  unobserve(el: Element) {
    this.targets.delete(el);
  }
  disconnect() {
    this.targets.clear();
  }
  /** A size change of `el`: the observers watching it are told. */
  static resize(el: Element) {
    for (const o of FakeResizeObserver.all) if (o.targets.has(el)) o.cb();
  }
}

const viewport = { height: 800, offsetTop: 0, addEventListener() {}, removeEventListener() {} };

function Probe({ store }: { store: SessionStore }) {
  useScreenLayout({ store } as unknown as SessionContextValue);
  return null;
}

let root: Root;
let el: HTMLDivElement;

beforeEach(() => {
  vi.useFakeTimers();
  FakeResizeObserver.all = [];
  vi.stubGlobal('ResizeObserver', FakeResizeObserver);
  viewport.height = 800;
  Object.defineProperty(window, 'visualViewport', { configurable: true, value: viewport });
  Object.defineProperty(window, 'innerWidth', { configurable: true, value: 390 });
  Object.defineProperty(window, 'innerHeight', { configurable: true, value: 800 });
  el = document.createElement('div');
  document.body.appendChild(el);
  root = createRoot(el);
});
afterEach(() => {
  act(() => root.unmount());
  el.remove();
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe('screen layout', () => {
  it.each([
    // inner height, client height, viewport height, viewport top, inset
    [800, 780, 500, 0, 300],
    [800, 780, 760, 0, 0], // 40 px is no keyboard
    [800, 780, 200, 0, 320], // at most 40 % of the height
    [800, 900, 500, 50, 350],
  ])('keyboard inset of %i/%i over a viewport of %i at %i is %i', (inner, client, vh, top, want) => {
    expect(keyboardInset(inner, client, vh, top)).toBe(want);
  });

  it.each([
    // the panel's height, the visual viewport's height, inset
    ['the computer keys, no phone keyboard: above the keys', 330, 800, 330],
    ['the input-method tab\'s header over the phone\'s keyboard: above the phone\'s keyboard', 45, 500, 300],
    ['the header alone', 45, 800, 0],
  ])('with the keyboard open, %s', (_, panelHeight, vh, want) => {
    const store = createSessionStore(true);
    act(() => root.render(<Probe store={store} />));
    const kb = document.createElement('div');
    kb.setAttribute('data-testid', 'soft-keyboard');
    kb.getBoundingClientRect = () => ({ height: panelHeight }) as DOMRect;
    document.body.appendChild(kb);
    try {
      viewport.height = vh;
      act(() => store.setState((s) => ({ layers: { ...s.layers, keyboard: true } })));
      expect(store.getState().keyboardInset).toBe(want);
    } finally {
      kb.remove();
    }
  });

  it('measures the inset again when the open soft keyboard changes size', () => {
    const store = createSessionStore(true);
    act(() => root.render(<Probe store={store} />));
    const kb = document.createElement('div');
    kb.setAttribute('data-testid', 'soft-keyboard');
    act(() => {
      store.setState((s) => ({ layers: { ...s.layers, keyboard: true } }));
      document.body.appendChild(kb);
    });
    act(() => vi.advanceTimersByTime(1_000));
    expect(store.getState().keyboardInset).toBe(0);
    // the system keyboard comes up without a viewport event; the panel's size changes
    // a size change that moves no figure leaves the store alone (its re-render could resize the panel again)
    let changes = 0;
    const off = store.subscribe(() => changes++);
    act(() => FakeResizeObserver.resize(kb));
    expect(changes).toBe(0);
    off();
    viewport.height = 500;
    act(() => FakeResizeObserver.resize(kb));
    expect(store.getState().keyboardInset).toBe(300);
    // closed: the panel is no longer watched
    act(() => store.setState((s) => ({ layers: { ...s.layers, keyboard: false } })));
    expect(store.getState().keyboardInset).toBe(0);
    viewport.height = 400;
    act(() => FakeResizeObserver.resize(kb));
    expect(store.getState().keyboardInset).toBe(0);
    kb.remove();
  });
});

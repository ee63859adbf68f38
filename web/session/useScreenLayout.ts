// Layout measurements of the session screen: landscape, the soft keyboard's inset, the bottom safe area.
import { useEffect } from 'react';
import type { SessionContextValue } from './sessionContext';

/** An inset of this or less is no keyboard (px). */
const KEYBOARD_MIN_INSET = 48;

export function keyboardInset(innerHeight: number, clientHeight: number, vvHeight: number, vvTop: number): number {
  const height = Math.max(innerHeight, clientHeight);
  const inset = Math.max(0, height - vvHeight - vvTop);
  return inset > KEYBOARD_MIN_INSET ? Math.min(inset, Math.round(height * 0.4)) : 0;
}

/** The soft keyboard's panel (drawn by the input feature). */
const KEYBOARD_SELECTOR = '[data-testid="soft-keyboard"]';

export function useScreenLayout(ctx: SessionContextValue): void {
  const { store } = ctx;
  useEffect(() => {
    const probe = document.createElement('div');
    probe.style.cssText = 'position:fixed;bottom:0;left:0;width:0;height:env(safe-area-inset-bottom,0px);visibility:hidden;pointer-events:none';
    document.body.appendChild(probe);
    // A size change of the open keyboard's panel measures again.
    const panelObserver = typeof ResizeObserver === 'function' ? new ResizeObserver(() => measure()) : null;
    let watched: Element | null = null;
    const watchPanel = (open: boolean) => {
      const el = open ? document.querySelector(KEYBOARD_SELECTOR) : null;
      if (el === watched) return;
      if (watched) panelObserver?.unobserve(watched);
      watched = el;
      if (el) panelObserver?.observe(el);
    };
    const measure = () => {
      const vv = window.visualViewport;
      const open = store.getState().layers.keyboard;
      watchPanel(open);
      const phone =
        open && vv ? keyboardInset(window.innerHeight, document.documentElement.clientHeight, vv.height, vv.offsetTop) : 0;
      // The panel's computer keys stand where the phone's keyboard would: the picture stays above them too.
      const panel = Math.round(watched?.getBoundingClientRect().height ?? 0);
      const next = {
        landscape: window.innerWidth > window.innerHeight,
        bottomSafe: probe.getBoundingClientRect().height || 0,
        keyboardInset: Math.max(phone, panel > KEYBOARD_MIN_INSET ? panel : 0),
      };
      // Unchanged figures change nothing: a re-render they caused could resize the panel again.
      const st = store.getState();
      if (st.landscape === next.landscape && st.bottomSafe === next.bottomSafe && st.keyboardInset === next.keyboardInset) return;
      store.setState(next);
    };
    measure();
    const timers: Array<ReturnType<typeof setTimeout>> = [];
    const unsub = store.subscribe((s, prev) => {
      if (s.layers.keyboard === prev.layers.keyboard) return;
      measure();
      if (s.layers.keyboard) for (const ms of [40, 120, 280, 500, 900]) timers.push(setTimeout(measure, ms));
    });
    window.addEventListener('resize', measure);
    window.addEventListener('orientationchange', measure);
    window.visualViewport?.addEventListener('resize', measure);
    window.visualViewport?.addEventListener('scroll', measure);
    return () => {
      unsub();
      for (const t of timers) clearTimeout(t);
      panelObserver?.disconnect();
      window.removeEventListener('resize', measure);
      window.removeEventListener('orientationchange', measure);
      window.visualViewport?.removeEventListener('resize', measure);
      window.visualViewport?.removeEventListener('scroll', measure);
      probe.remove();
    };
  }, [store]);
}

// The floating tool button (while there is no picture or input is locked): drag it by a hold,
// tap it for the tool menu, which closes by itself, on its backdrop and on a click outside.
import { useCallback, useEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from 'react';
import { readJson, writeJson } from '../../shared/lib/storage';
import { useSessionState } from '../sessionContext';
import {
  clampFab,
  defaultFabPosition,
  FAB_POSITION_KEY,
  FAB_SIZE,
  menuPlacement,
  parseFabPosition,
  type Point,
  viewportSize,
} from './fabGeometry';
import { FAB_HOLD_MS, FabGesture } from './fabGesture';
import { ToolMenu } from './ToolMenu';
import { zOf } from '../layers';

/** The menu closes by itself this long after it opened or was last kept open (ms). */
export const MENU_AUTO_CLOSE_MS = 4_000;
/** Clicks outside close the menu from this long after it opened (ms). */
export const MENU_OUTSIDE_ARM_MS = 100;

function initialPosition(): Point {
  const stored = parseFabPosition(readJson(FAB_POSITION_KEY));
  return clampFab(stored ?? defaultFabPosition(window.innerHeight), viewportSize());
}

export function FloatingTools() {
  const hasVideo = useSessionState((x) => x.hasVideo);
  const inputEnabled = useSessionState((x) => x.inputEnabled);
  return !hasVideo || !inputEnabled ? <FloatingToolButton /> : null;
}

function useMenuTimers(open: boolean, close: () => void, inside: (n: Node) => boolean) {
  const auto = useRef<ReturnType<typeof setTimeout> | null>(null);
  const latest = useRef({ close, inside });
  latest.current = { close, inside };
  const restart = useCallback(() => {
    if (auto.current) clearTimeout(auto.current);
    auto.current = setTimeout(() => latest.current.close(), MENU_AUTO_CLOSE_MS);
  }, []);
  useEffect(() => {
    if (!open) return;
    restart();
    const onClick = (e: MouseEvent) => {
      if (e.target instanceof Node && !latest.current.inside(e.target)) latest.current.close();
    };
    const arm = setTimeout(() => document.addEventListener('click', onClick, true), MENU_OUTSIDE_ARM_MS);
    return () => {
      clearTimeout(arm);
      if (auto.current) clearTimeout(auto.current);
      auto.current = null;
      document.removeEventListener('click', onClick, true);
    };
  }, [open, restart]);
  return restart;
}

function FloatingToolButton() {
  const [pos, setPos] = useState(initialPosition);
  const [vp, setVp] = useState(viewportSize);
  const [open, setOpen] = useState(false);
  const [dragging, setDragging] = useState(false);
  const buttonRef = useRef<HTMLButtonElement>(null);
  const menuRef = useRef<HTMLDivElement>(null);
  const gesture = useRef(new FabGesture((p) => clampFab(p, viewportSize())));
  const hold = useRef<ReturnType<typeof setTimeout> | null>(null);
  const posRef = useRef(pos);
  posRef.current = pos;

  const close = useCallback(() => setOpen(false), []);
  const inside = (n: Node) => !!(buttonRef.current?.contains(n) || menuRef.current?.contains(n));
  const keep = useMenuTimers(open, close, inside);

  useEffect(() => {
    const onResize = () => {
      const v = viewportSize();
      setVp(v);
      setPos((p) => clampFab(p, v));
    };
    window.addEventListener('resize', onResize);
    window.visualViewport?.addEventListener('resize', onResize);
    return () => {
      window.removeEventListener('resize', onResize);
      window.visualViewport?.removeEventListener('resize', onResize);
    };
  }, []);

  const clearHold = () => {
    if (hold.current) clearTimeout(hold.current);
    hold.current = null;
  };
  useEffect(() => clearHold, []);

  const onDown = (e: ReactPointerEvent<HTMLButtonElement>) => {
    if (e.button !== undefined && e.button > 0) return;
    try {
      e.currentTarget.setPointerCapture?.(e.pointerId);
    } catch {
      // not every pointer can be captured
    }
    gesture.current.down({ x: e.clientX, y: e.clientY }, posRef.current, Date.now());
    clearHold();
    hold.current = setTimeout(() => {
      hold.current = null;
      if (gesture.current.hold()) setDragging(true);
    }, FAB_HOLD_MS);
  };
  const onMove = (e: ReactPointerEvent<HTMLButtonElement>) => {
    const next = gesture.current.move({ x: e.clientX, y: e.clientY });
    if (next) setPos(next);
  };
  const onUp = () => {
    clearHold();
    setDragging(false);
    const r = gesture.current.up(Date.now());
    if (r.kind === 'toggle') setOpen((o) => !o);
    else if (r.kind === 'store') {
      setPos(r.position);
      writeJson(FAB_POSITION_KEY, r.position);
    }
  };
  const onCancel = () => {
    clearHold();
    setDragging(false);
    gesture.current.cancel();
  };

  const place = menuPlacement(pos, vp);
  return (
    <>
      {open ? (
        <>
          <div className="fixed inset-0 bg-black/40" style={{ zIndex: zOf('menu') }} data-testid="tool-menu-backdrop" onClick={close} />
          <div
            ref={menuRef}
            className="fixed overflow-y-auto rounded-2xl bg-[#1c1c1e]/95 p-3 text-white shadow-xl"
            style={{ zIndex: zOf('menu'), left: place.left, width: place.width, maxHeight: place.maxHeight, top: place.top, bottom: place.bottom }}
            data-testid="tool-menu"
          >
            <ToolMenu onClose={close} onKeep={keep} />
          </div>
        </>
      ) : null}
      <button
        ref={buttonRef}
        type="button"
        title="工具 · 长按拖动"
        aria-label="会话工具"
        aria-expanded={open}
        className={`fixed flex select-none items-center justify-center rounded-full bg-black/70 text-[18px] text-white shadow-lg ring-1 ring-white/20 ${
          dragging ? 'scale-110' : ''
        }`}
        style={{ zIndex: open ? zOf('menu') : zOf('fab'), left: pos.x, top: pos.y, width: FAB_SIZE, height: FAB_SIZE, touchAction: 'none' }}
        data-testid="floating-tools"
        onPointerDown={onDown}
        onPointerMove={onMove}
        onPointerUp={onUp}
        onPointerCancel={onCancel}
        onClick={(e) => {
          // A keyboard press has no pointer sequence; pointer taps were handled on release.
          if (e.detail === 0) setOpen((o) => !o);
        }}
        onContextMenu={(e) => e.preventDefault()}
      >
        {open ? '×' : '⋯'}
      </button>
    </>
  );
}

// Measures the picture area and keeps the box of the main canvas fitted to it.
import { useEffect, useState, type DependencyList, type RefObject } from 'react';
import { pictureBoxSize, type Size } from './pictureBox';

export const BOX_SETTLE_MS = 160;

/** `picture` is the measured picture size (the canvas's own size when none); `deps` are the
 * further changes that move the area (full screen, zoom, keyboard panel). */
export function usePictureBox(area: RefObject<HTMLElement>, picture: Size, deps: DependencyList = []): Size {
  const [box, setBox] = useState<Size>({ width: 0, height: 0 });
  const { width: pw, height: ph } = picture;
  useEffect(() => {
    const el = area.current;
    if (!el) return;
    const measure = () => {
      const next = pictureBoxSize({ width: el.clientWidth, height: el.clientHeight }, { width: pw, height: ph });
      setBox((b) => (b.width === next.width && b.height === next.height ? b : next));
    };
    measure();
    const settle = setTimeout(measure, BOX_SETTLE_MS);
    const ro = typeof ResizeObserver === 'function' ? new ResizeObserver(measure) : null;
    ro?.observe(el);
    return () => {
      clearTimeout(settle);
      ro?.disconnect();
    };
  }, [area, pw, ph, ...deps]);
  return box;
}

// The box of the main canvas inside the picture area: the picture fitted to the area, centred.
import { useRef, type DependencyList, type ReactNode } from 'react';
import type { Size } from './pictureBox';
import { usePictureBox } from './usePictureBox';

export interface PictureBoxProps {
  /** The measured picture size; the canvas's own size when the statistics have none. */
  picture: Size;
  /** Further changes that move the area: full screen, zoom, the keyboard panel. */
  deps?: DependencyList;
  /** Aligns the box to the bottom (above the soft keyboard) instead of the centre. */
  alignEnd?: boolean;
  children: ReactNode;
}

export function PictureBox({ picture, deps = [], alignEnd = false, children }: PictureBoxProps) {
  const area = useRef<HTMLDivElement>(null);
  const box = usePictureBox(area, picture, deps);
  return (
    <div
      ref={area}
      className={`absolute inset-0 flex justify-center ${alignEnd ? 'items-end' : 'items-center'}`}
      data-testid="picture-area"
    >
      <div className="relative shrink-0" style={{ width: box.width, height: box.height }} data-testid="picture-box">
        {children}
      </div>
    </div>
  );
}

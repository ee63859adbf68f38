import { act, useState } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { render, type Rendered } from '../../shared/testing/render';
import { RemoteClipImageCard } from './RemoteClipImageCard';
import type { RemoteClipImage } from './remoteClipImage';

const T0 = 1_700_000_000_000;
const image = (ts: number): RemoteClipImage => ({ fmt: 'PNG', b64: 'AAAA', size: 3000, ts });

let view: Rendered | null = null;
beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(T0);
});
afterEach(() => {
  view?.unmount();
  view = null;
  vi.useRealTimers();
});

describe('RemoteClipImageCard', () => {
  it.each([
    ['mounted as the image arrives', 0, 8000],
    ['mounted 5 s after it arrived (immersive mode ended)', 5000, 3000],
    ['mounted after its time was up', 9000, 0],
  ])('hides itself 8 s after the image arrived: %s', async (_n, age, left) => {
    const onClose = vi.fn();
    view = await render(<RemoteClipImageCard image={image(T0 - age)} onSave={() => {}} onClose={onClose} />);
    expect(view.el.textContent).toContain('PNG · 3 KB');
    if (left > 0) {
      await act(async () => void vi.advanceTimersByTime(left - 1));
      expect(onClose).not.toHaveBeenCalled();
    }
    await act(async () => void vi.advanceTimersByTime(1));
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('a new image restarts the time', async () => {
    const onClose = vi.fn();
    let show: (i: RemoteClipImage) => void = () => {};
    function Host() {
      const [img, setImg] = useState(() => image(T0));
      show = setImg;
      return <RemoteClipImageCard image={img} onSave={() => {}} onClose={onClose} />;
    }
    view = await render(<Host />);
    await act(async () => void vi.advanceTimersByTime(6000));
    await act(async () => show(image(Date.now())));
    await act(async () => void vi.advanceTimersByTime(7999));
    expect(onClose).not.toHaveBeenCalled();
    await act(async () => void vi.advanceTimersByTime(1));
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});

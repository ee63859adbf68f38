import { useEffect, useRef, useState } from 'react';
import { remoteClipLine, thumbnailMime, type RemoteClipImage } from './remoteClipImage';

export const REMOTE_CLIP_CARD_MS = 8000;

export interface RemoteClipImageCardProps {
  image: RemoteClipImage;
  onSave(): void;
  onClose(): void;
  autoHideMs?: number;
}

export function RemoteClipImageCard({ image, onSave, onClose, autoHideMs = REMOTE_CLIP_CARD_MS }: RemoteClipImageCardProps) {
  const [mime, setMime] = useState(() => thumbnailMime(image.fmt));
  useEffect(() => setMime(thumbnailMime(image.fmt)), [image]);
  const close = useRef(onClose);
  close.current = onClose;
  // Counted from the image's arrival (the card may mount later, after immersive mode); each new
  // image restarts the time.
  useEffect(() => {
    const wait = Math.min(autoHideMs, Math.max(0, autoHideMs - (Date.now() - image.ts)));
    const t = setTimeout(() => close.current(), wait);
    return () => clearTimeout(t);
  }, [image, autoHideMs]);
  return (
    <div
      className="flex items-center gap-3 rounded-2xl bg-black/80 p-2 text-white shadow-lg"
      data-testid="remote-clip-card"
    >
      <img
        src={`data:${mime};base64,${image.b64}`}
        alt=""
        className="h-14 w-14 shrink-0 rounded-lg bg-white/10 object-cover"
        onError={() => mime !== 'image/png' && setMime('image/png')}
      />
      <div className="min-w-0 flex-1">
        <div className="text-[14px] font-semibold">剪贴板图片</div>
        <div className="text-[12px] text-white/60">{remoteClipLine(image)}</div>
      </div>
      <button type="button" className="rounded-lg bg-blue-600 px-3 py-1.5 text-[13px]" onClick={onSave}>
        保存
      </button>
      <button type="button" className="rounded-lg bg-white/10 px-3 py-1.5 text-[13px]" onClick={onClose}>
        关闭
      </button>
    </div>
  );
}

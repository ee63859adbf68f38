// One line about the picture being shown: size, frame rate, codec and round-trip time.

export interface StreamHudInput {
  fps: number;
  width: number;
  height: number;
  codec?: string | null;
  rttMs: number;
}

export const HUD_PENDING = '检测中…';

function codecText(codec: string | null | undefined): string | null {
  const c = (codec ?? '').toUpperCase();
  if (!c) return null;
  if (c.includes('H265') || c.includes('HEVC')) return 'H265';
  if (c.includes('H264') || c.includes('AVC')) return 'H264';
  if (c.includes('JPEG') || c.includes('JPG') || c === 'MJPG') return 'JPG';
  return null;
}

export function streamHudText({ fps, width, height, codec, rttMs }: StreamHudInput): string {
  const parts: string[] = [];
  if (width > 0 && height > 0) parts.push(`${width}×${height}`);
  if (fps > 0) parts.push(`${Math.round(fps)}fps`);
  const c = codecText(codec);
  if (c) parts.push(c);
  if (rttMs > 0) parts.push(`${Math.round(rttMs)}ms`);
  return parts.length ? parts.join(' · ') : HUD_PENDING;
}

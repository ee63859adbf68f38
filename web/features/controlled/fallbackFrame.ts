// The status picture sent as video when there is no screen capture: a dark card with the room,
// the frame number, the time and a square that sweeps across once every 60 frames.

export const FALLBACK_WIDTH = 720;
export const FALLBACK_HEIGHT = 1280;
const JPEG_QUALITY = 0.72;
const JPEG_PREFIX = 'data:image/jpeg;base64,';

const pad = (n: number) => String(n).padStart(2, '0');

/** The local time of day as HH:MM:SS. */
export function timeOfDay(d: Date = new Date()): string {
  return `${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}`;
}

/** Draws the picture and answers it as JPEG in base64. */
export async function makeFallbackFrame(width: number, height: number, line: string, n: number): Promise<string> {
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  const g = canvas.getContext('2d');
  if (!g) throw new Error('no 2d context');
  g.fillStyle = '#0f172a';
  g.fillRect(0, 0, width, height);
  g.fillStyle = '#38bdf8';
  g.font = 'bold 28px system-ui, sans-serif';
  g.fillText('Telvane · 被控', 24, 48);
  g.fillStyle = '#94a3b8';
  g.font = '16px system-ui, sans-serif';
  g.fillText(line, 24, 84);
  g.fillText(`fallback frame #${n}`, 24, 112);
  g.fillText(timeOfDay(), 24, 140);
  g.fillStyle = '#f59e0b';
  g.fillRect(24 + ((n % 60) / 60) * (width - 80), height - 80, 48, 48);
  const url = canvas.toDataURL('image/jpeg', JPEG_QUALITY);
  if (!url.startsWith(JPEG_PREFIX)) throw new Error('jpeg encode failed');
  return url.slice(JPEG_PREFIX.length);
}

// A photographic scene for pictures of a real screen's size: a still of fine detail and smooth
// colour rendered by ffmpeg, seen through a window that moves a few pixels a picture, with film
// grain that changes every picture. JPEG files of it are as large as a photo or a busy desktop
// gives (about 190 KiB at 1920 × 1080 and quality 85). The index band is drawn over each picture.
import { spawn } from 'node:child_process';
import { drawIndexBand } from './pattern.ts';

export type Scene = 'pattern' | 'photo';

function sceneArgs(width: number, height: number, fps: number, count: number): string[] {
  const stillW = Math.floor((width * 3) / 4) * 2;
  const stillH = Math.floor((height * 3) / 4) * 2;
  const dx = Math.max(1, Math.min(6, Math.floor((stillW - width) / count)));
  const dy = Math.max(1, Math.min(3, Math.floor((stillH - height) / count)));
  const graph = [
    `mandelbrot=s=${stillW}x${stillH}:r=${fps}:start_scale=0.5:end_scale=0.5`,
    'trim=end_frame=1',
    'loop=loop=-1:size=1',
    `crop=w=${width}:h=${height}:x='n*${dx}':y='n*${dy}'`,
    'noise=alls=4:allf=t',
    'format=yuv420p',
  ].join(',');
  return ['-hide_banner', '-loglevel', 'error', '-f', 'lavfi', '-i', graph, '-frames:v', String(count), '-f', 'rawvideo', '-pix_fmt', 'yuv420p', 'pipe:1'];
}

/** The scene's pictures 0 … count − 1 as YUV 4:2:0 frames, each with its index band. */
export async function* photoFrames(width: number, height: number, fps: number, count: number, ffmpeg = 'ffmpeg'): AsyncGenerator<Buffer> {
  const child = spawn(ffmpeg, sceneArgs(width, height, fps, count), { stdio: ['ignore', 'pipe', 'pipe'] });
  let err = '';
  child.stderr.on('data', (d: Buffer) => (err = (err + d.toString()).slice(-2000)));
  const exited = new Promise<number>((resolve, reject) => {
    child.on('error', reject);
    child.on('close', (code) => resolve(code ?? -1));
  });
  const frameBytes = (width * height * 3) / 2;
  let parts: Buffer[] = [];
  let have = 0;
  let index = 0;
  try {
    for await (const chunk of child.stdout as AsyncIterable<Buffer>) {
      parts.push(chunk);
      have += chunk.length;
      while (have >= frameBytes && index < count) {
        const all = Buffer.concat(parts);
        const frame = Buffer.from(all.subarray(0, frameBytes));
        parts = [all.subarray(frameBytes)];
        have -= frameBytes;
        drawIndexBand(frame, width, height, index);
        yield frame;
        index++;
      }
    }
  } finally {
    if (child.exitCode === null) child.kill();
  }
  const code = await exited;
  if (code !== 0) throw new Error(`ffmpeg (scene) exited with ${code}: ${err.trim()}`);
  if (index !== count) throw new Error(`ffmpeg (scene) gave ${index} pictures, expected ${count}`);
}

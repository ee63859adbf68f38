// Whether this web view can show H.264: a probe kept for the life of the page, and the rule
// that also honours the session's JPEG lock.
import { H264_CODECS, platformDecoderApi, type DecoderApi } from './h264Sink';

export const H264_PROBE_CODECS = [...H264_CODECS, 'avc1.42001f'] as const;

export class H264Capability {
  private answer: boolean | null = null;
  private running: Promise<boolean> | null = null;

  constructor(private readonly api: () => DecoderApi | null = platformDecoderApi) {}

  probe(): Promise<boolean> {
    if (this.answer !== null) return Promise.resolve(this.answer);
    if (this.running) return this.running;
    const api = this.api();
    if (!api) {
      this.answer = false;
      return Promise.resolve(false);
    }
    this.running = (async () => {
      let found = false;
      for (const codec of H264_PROBE_CODECS) {
        try {
          if ((await api.VideoDecoder.isConfigSupported({ codec, optimizeForLatency: true })).supported === true) {
            found = true;
            break;
          }
        } catch {
          // the next string
        }
      }
      this.answer = found;
      this.running = null;
      return found;
    })();
    return this.running;
  }

  /** The kept answer, else whether there is a video decoder at all. */
  decodable(): boolean {
    return this.answer ?? this.api() !== null;
  }
}

export const h264Capability = new H264Capability();
export const probeH264Support = (): Promise<boolean> => h264Capability.probe();
export const h264Decodable = (): boolean => h264Capability.decodable();

const EMULATOR_MARKS = ['sdk_gphone', 'android sdk', 'emulator', 'generic'];

export function h264AllowedFor(jpegLock: boolean, userAgent: string, decodable: boolean): boolean {
  const ua = userAgent.toLowerCase();
  if (ua.includes('android') && (jpegLock || EMULATOR_MARKS.some((m) => ua.includes(m)))) return false;
  if (jpegLock) return false;
  return decodable;
}

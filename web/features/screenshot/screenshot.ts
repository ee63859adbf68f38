// Saving the remote picture as a PNG file in the screenshot folder.
import { screenshotSave } from '../../shared/platform/commands';
import { errorText } from '../../shared/lib/errorText';
import { stampYmdHms } from '../shared/localTime';
import type { ToastFn } from '../shared/sessionLink';

export const screenshotFileName = (d = new Date()): string => `screenshot_${stampYmdHms(d)}.png`;

/** A sink that can hand out its picture as a PNG data URL. */
export interface CapturableSink {
  captureFrame?: () => string | null | undefined;
}

export async function saveScreenshot(dataUrl: string, showToast: ToastFn, setErr: (t: string) => void): Promise<void> {
  try {
    await screenshotSave(screenshotFileName(), dataUrl);
    showToast('截图已保存');
  } catch (e) {
    setErr(`截图保存失败: ${errorText(e)}`);
  }
}

/** Captures the main picture and saves it; a failed capture saves nothing. */
export async function captureScreenshot(
  sink: CapturableSink | null | undefined,
  showToast: ToastFn,
  setErr: (t: string) => void,
): Promise<boolean> {
  let dataUrl: string | null | undefined;
  try {
    dataUrl = sink?.captureFrame?.();
  } catch {
    dataUrl = null;
  }
  if (!dataUrl) return false;
  await saveScreenshot(dataUrl, showToast, setErr);
  return true;
}

// The one display this phone offers to the controller.
import type { BridgeStatus, ScreenSize } from './nativeBridge';
import { FALLBACK_HEIGHT, FALLBACK_WIDTH } from './fallbackFrame';

const first = (...values: Array<number | undefined>): number => values.find((v) => v !== undefined && v > 0) ?? 0;

export function displayListPayload(status: BridgeStatus | null, screen: ScreenSize | null) {
  const width = first(status?.lastFrameWidth, screen?.frameWidth, FALLBACK_WIDTH);
  const height = first(status?.lastFrameHeight, screen?.frameHeight, FALLBACK_HEIGHT);
  const logicalWidth = first(status?.screenWidth, screen?.width, width);
  const logicalHeight = first(status?.screenHeight, screen?.height, height);
  return {
    displays: [{ id: 0, name: 'Android', width, height, primary: true, logicalWidth, logicalHeight }],
    current_id: 0,
    os: 'android',
    role: 'controlled',
  };
}

// The features of the session screen. Each feature adds one line in its own slot below
// (replace the comment of your slot; keep the blank lines between slots so merges stay clean).
import type { SessionFeature } from './feature';
import * as registered from './featureList';

export const sessionFeatures: SessionFeature[] = (Object.values(registered) as SessionFeature[]).sort(
  (a, b) => (a.order ?? 0) - (b.order ?? 0),
);

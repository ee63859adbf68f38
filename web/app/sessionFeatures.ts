// The features of the session screen, in their order; each one has its line in featureList.ts.
import type { SessionFeature } from '../session/feature';
import * as registered from './featureList';

export const sessionFeatures: SessionFeature[] = (Object.values(registered) as SessionFeature[]).sort(
  (a, b) => (a.order ?? 0) - (b.order ?? 0),
);

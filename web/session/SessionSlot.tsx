// Draws every feature's part for one slot of the session screen.
import { createContext, Fragment, useContext } from 'react';
import type { SessionFeature, SessionSlotName } from './feature';

const ScreenFeatures = createContext<SessionFeature[]>([]);

/** The features of the screen a slot part is drawn in, for parts that draw a slot themselves. */
export const useScreenFeatures = (): SessionFeature[] => useContext(ScreenFeatures);

export function SessionSlot({ name, features }: { name: SessionSlotName; features: SessionFeature[] }) {
  return (
    <ScreenFeatures.Provider value={features}>
      {features.map((f) => {
        const Part = f.slots?.[name];
        return Part ? (
          <Fragment key={f.id}>
            <Part />
          </Fragment>
        ) : null;
      })}
    </ScreenFeatures.Provider>
  );
}

export function FeatureHosts({ features }: { features: SessionFeature[] }) {
  return (
    <>
      {features.map((f) => {
        const Host = f.Host;
        return Host ? <Host key={f.id} /> : null;
      })}
    </>
  );
}

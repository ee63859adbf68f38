// Draws every feature's part for one slot of the session screen.
import { Fragment } from 'react';
import type { SessionFeature, SessionSlotName } from './feature';

export function SessionSlot({ name, features }: { name: SessionSlotName; features: SessionFeature[] }) {
  return (
    <>
      {features.map((f) => {
        const Part = f.slots?.[name];
        return Part ? (
          <Fragment key={f.id}>
            <Part />
          </Fragment>
        ) : null;
      })}
    </>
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

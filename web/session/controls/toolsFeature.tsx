// The floating tool button and its menu, the physical-gamepad banner and the first-run coach.
import { defineSessionFeature } from '../feature';
import { Coach } from './Coach';
import { FloatingTools } from './FloatingTools';
import { PadBanner } from './PadBanner';

export const toolsFeature = defineSessionFeature({
  id: 'tools',
  slots: { controls: FloatingTools, panel: PadBanner, overlay: Coach },
});

// The controlled-mode status functions live with the controlled page; the settings page uses them.
export {
  defaultControlledStatus,
  describeControlledStatus,
  loadControlledStatus,
  readControlledModePref,
  setControlledEnabled,
  startControlledCapture,
  writeControlledModePref,
  type ControlledStatus,
  type FrameMeta,
} from '../../features/controlled/status';

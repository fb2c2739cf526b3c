// The settings dialog over the screens, and the top bar's way in.
export { SettingsButton, SettingsOverlay, useScreenLocation } from './SettingsRoute';

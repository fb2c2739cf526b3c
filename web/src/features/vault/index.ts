// The vault as other screens use it: per-video actions, unlocking, and its settings section.
export { UnlockDialog } from './UnlockDialog';
export { VaultActions } from './VaultActions';
export { VaultSection } from './VaultSection';

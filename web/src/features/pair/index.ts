// The start screens of a remote device: pairing, and the Mac is locked.
export { MacLocked } from './MacLocked';
export { Pair } from './Pair';

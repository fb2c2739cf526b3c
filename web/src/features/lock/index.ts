// What the rest of the client uses of the lock: the gate screen, the guard and locking now.
export { AutoLockGuard } from './AutoLockGuard';
export { Locked } from './Locked';
export { followLock, lockNow } from './lockApp';

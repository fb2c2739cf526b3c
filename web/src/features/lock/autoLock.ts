// Automatic locking: how long this browser has been idle, shared by its tabs, and what to do.
// The logic takes its clock and its effects from outside so it can be driven step by step.

export const ACTIVE_KEY = 'zv:active';
export const LOCK_KEY = 'zv:lock';
// Another tab hears about activity at most this often.
export const STAMP_EVERY_MS = 5_000;
// The server-side login is renewed at most this often.
export const KEEPALIVE_EVERY_MS = 60_000;
export const WARN_MAX_MS = 60_000;

export type AutoLockView =
  | { kind: 'idle' }
  | { kind: 'warn'; remainingMs: number; seconds: number }
  | { kind: 'lock' };

// The "Still there?" countdown starts when less than min(60 s, half the timeout) is left.
export function warnWithinMs(timeoutMs: number): number {
  return Math.min(WARN_MAX_MS, timeoutMs / 2);
}

export function autoLockView(now: number, lastActive: number, timeoutMs: number): AutoLockView {
  if (timeoutMs <= 0) return { kind: 'idle' };
  const remainingMs = lastActive + timeoutMs - now;
  if (remainingMs <= 0) return { kind: 'lock' };
  if (remainingMs < warnWithinMs(timeoutMs)) return { kind: 'warn', remainingMs, seconds: Math.ceil(remainingMs / 1000) };
  return { kind: 'idle' };
}

export interface AutoLockDeps {
  now(): number;
  // Cross-tab stamps (local storage).
  readStamp(key: string): number;
  writeStamp(key: string, value: number): void;
  keepalive(): void;
  // The desktop app's idle time of the whole machine, when there is one.
  machineIdleSeconds?(): Promise<number | undefined>;
  // Running uploads count as activity.
  busy(): boolean;
  lock(): void;
  show(view: AutoLockView): void;
}

export class AutoLock {
  private lastActive: number;
  private lastStamp = -Infinity;
  private lastKeepalive: number;
  private locked = false;
  private view: AutoLockView = { kind: 'idle' };

  constructor(
    private readonly timeoutMs: number,
    private readonly d: AutoLockDeps,
  ) {
    const now = d.now();
    // A fresh page is activity; the login was just checked, so no keepalive is due yet.
    this.lastActive = Math.max(now, d.readStamp(ACTIVE_KEY));
    this.lastKeepalive = now;
  }

  // Pointer, wheel, scroll or key activity in this tab.
  activity(): void {
    this.markActive(this.d.now());
  }

  private markActive(at: number): void {
    if (this.locked) return;
    const now = this.d.now();
    this.lastActive = Math.max(this.lastActive, at);
    if (now - this.lastStamp >= STAMP_EVERY_MS) {
      this.lastStamp = now;
      this.d.writeStamp(ACTIVE_KEY, now);
    }
    if (now - this.lastKeepalive >= KEEPALIVE_EVERY_MS) {
      this.lastKeepalive = now;
      this.d.keepalive();
    }
    this.update();
  }

  // Activity another tab reported.
  otherTab(stamp: number): void {
    if (Number.isFinite(stamp) && stamp > this.lastActive) this.lastActive = stamp;
    this.update();
  }

  // Called every second or so.
  async tick(): Promise<void> {
    if (this.locked) return;
    if (this.d.busy()) {
      this.activity();
      return;
    }
    this.otherTab(this.d.readStamp(ACTIVE_KEY));
    if (this.d.machineIdleSeconds && this.view.kind !== 'idle') {
      const idle = await this.d.machineIdleSeconds();
      if (typeof idle === 'number' && Number.isFinite(idle) && idle >= 0) {
        const at = this.d.now() - idle * 1000;
        if (at > this.lastActive + 1000) {
          this.markActive(at);
          return;
        }
      }
    }
    this.update();
  }

  current(): AutoLockView {
    return this.view;
  }

  private update(): void {
    if (this.locked) return;
    const view = autoLockView(this.d.now(), this.lastActive, this.timeoutMs);
    const changed = view.kind !== this.view.kind || (view.kind === 'warn' && this.view.kind === 'warn' && view.seconds !== this.view.seconds);
    this.view = view;
    if (view.kind === 'lock') {
      this.locked = true;
      this.d.show(view);
      this.d.lock();
      return;
    }
    if (changed) this.d.show(view);
  }
}

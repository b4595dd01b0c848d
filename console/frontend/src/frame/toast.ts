// The one toast and its clock. A refusal or warning closes itself after 10 s, a done or info card
// after 6 s; a batch's results and a card marked stay never do. The clock stops while the
// pointer is over the card, while the keyboard is in it, or while the window is hidden.
import { S, type Toast, redraw } from "./state";

export function toastLife(t: Toast): number | null {
  if (typeof t === "string") return 10_000;
  if (t.stay || t.batch !== undefined) return null;
  if (t.ok || t.info) return 6_000;
  return 10_000;
}

export interface Timers {
  now: () => number;
  set: (fn: () => void, ms: number) => unknown;
  clear: (h: unknown) => void;
}
const realTimers: Timers = {
  now: () => Date.now(),
  set: (fn, ms) => setTimeout(fn, ms),
  clear: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
};

// Counts a card's time shown; pauses for any of its three holds.
export class ToastClock {
  private left = 0;
  private startedAt = 0;
  private handle: unknown = null;
  private holds = new Set<string>();
  private active = false;

  constructor(
    private readonly onExpire: () => void,
    private readonly timers: Timers = realTimers,
  ) {}

  start(ms: number | null): void {
    this.stop();
    if (ms === null) return;
    this.active = true;
    this.left = ms;
    this.resume();
  }
  stop(): void {
    if (this.handle !== null) this.timers.clear(this.handle);
    this.handle = null;
    this.active = false;
  }
  // hold: "hover", "focus" or "hidden"
  hold(why: string, on: boolean): void {
    const was = this.holds.size > 0;
    if (on) this.holds.add(why);
    else this.holds.delete(why);
    const now = this.holds.size > 0;
    if (!this.active || was === now) return;
    if (now) this.pause();
    else this.resume();
  }
  remaining(): number {
    if (!this.active) return 0;
    if (this.handle === null) return this.left;
    return Math.max(0, this.left - (this.timers.now() - this.startedAt));
  }
  private pause(): void {
    if (this.handle === null) return;
    this.left = this.remaining();
    this.timers.clear(this.handle);
    this.handle = null;
  }
  private resume(): void {
    if (this.holds.size > 0 || this.handle !== null) return;
    this.startedAt = this.timers.now();
    this.handle = this.timers.set(() => {
      this.handle = null;
      this.active = false;
      this.onExpire();
    }, this.left);
  }
}

// Closing removes only the card: the frame draws the toast layer alone.
let drawToastOnly: () => void = () => redraw();
export function setToastDrawer(fn: () => void): void {
  drawToastOnly = fn;
}

export const toastClock = new ToastClock(() => closeToast());
let serial = 0;
export function toastSerial(): number {
  return serial;
}

export function showToast(t: Toast): void {
  S.toast = t;
  serial++;
  toastClock.start(toastLife(t));
  redraw();
}
export function closeToast(): void {
  toastClock.stop();
  S.toast = null;
  drawToastOnly();
}

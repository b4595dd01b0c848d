import { describe, expect, it } from "vitest";

import { ToastClock, type Timers, toastLife } from "./toast";

// A clock whose time moves only when the test says so.
function fakeTimers() {
  let now = 0;
  let next: { at: number; fn: () => void; id: number } | null = null;
  let ids = 0;
  const t: Timers = {
    now: () => now,
    set: (fn, ms) => {
      next = { at: now + ms, fn, id: ++ids };
      return ids;
    },
    clear: (h) => {
      if (next && next.id === h) next = null;
    },
  };
  const advance = (ms: number) => {
    now += ms;
    if (next && next.at <= now) {
      const f = next.fn;
      next = null;
      f();
    }
  };
  return { t, advance };
}

describe("toast clock", () => {
  it("gives refusals 10 s, done and info cards 6 s, and stay or batch cards none", () => {
    expect(toastLife("refused words")).toBe(10_000);
    expect(toastLife({ title: "x", warn: true })).toBe(10_000);
    expect(toastLife({ title: "x", ok: true })).toBe(6_000);
    expect(toastLife({ title: "x", info: true })).toBe(6_000);
    expect(toastLife({ title: "x", ok: true, stay: true })).toBeNull();
    expect(toastLife({ title: "x", batch: [] })).toBeNull();
  });

  it("stops while hovered and closes with the time left after the pointer leaves", () => {
    const { t, advance } = fakeTimers();
    let closed = 0;
    const c = new ToastClock(() => closed++, t);
    c.start(10_000);
    advance(3_000);
    c.hold("hover", true);
    advance(20_000);
    expect(closed).toBe(0);
    c.hold("hover", false);
    advance(6_999);
    expect(closed).toBe(0);
    advance(1);
    expect(closed).toBe(1);
  });

  it("waits for every hold to end, and a new card starts over", () => {
    const { t, advance } = fakeTimers();
    let closed = 0;
    const c = new ToastClock(() => closed++, t);
    c.start(6_000);
    c.hold("hover", true);
    c.hold("hidden", true);
    c.hold("hover", false);
    advance(60_000);
    expect(closed).toBe(0);
    c.hold("hidden", false);
    advance(5_000);
    c.start(6_000);
    advance(5_000);
    expect(closed).toBe(0);
    advance(1_000);
    expect(closed).toBe(1);
  });

  it("never closes a card without a life", () => {
    const { t, advance } = fakeTimers();
    let closed = 0;
    const c = new ToastClock(() => closed++, t);
    c.start(null);
    advance(1e9);
    expect(closed).toBe(0);
  });
});

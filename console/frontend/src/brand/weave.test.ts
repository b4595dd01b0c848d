import { describe, expect, it } from "vitest";

import { BRAND_SETT, cellColour, driftOffset, expandSett, warpOnTop } from "./weave";

describe("expandSett", () => {
  it.each([
    { stripes: [["a", 2]] as const, want: ["a", "a"] },
    // a b b c | mirrored back from inside the pivots: b b
    { stripes: [["a", 1], ["b", 2], ["c", 1]] as const, want: ["a", "b", "b", "c", "b", "b"] },
    { stripes: [["a", 3], ["b", 1]] as const, want: ["a", "a", "a", "b", "a", "a"] },
  ])("mirrors $stripes", ({ stripes, want }) => {
    expect(expandSett(stripes)).toEqual(want);
  });

  it("refuses a broken thread count", () => {
    expect(() => expandSett([["a", -1], ["b", 1]])).toThrow(RangeError);
    expect(() => expandSett([["a", 1.5], ["b", 1]])).toThrow(RangeError);
  });

  it("repeats symmetrically", () => {
    const t = expandSett(BRAND_SETT);
    // Reading the repeat from the last pivot in either direction gives the same threads.
    const pivot = BRAND_SETT.slice(0, -1).reduce((n, [, c]) => n + c, 0);
    for (let i = 1; i < 20; i++) {
      expect(t[(pivot + i) % t.length]).toBe(t[(pivot - i + t.length) % t.length]);
    }
  });
});

describe("twill", () => {
  it("puts the warp on top two picks in four, shifted by one each pick", () => {
    const row0 = [0, 1, 2, 3].map((x) => warpOnTop(x, 0));
    const row1 = [0, 1, 2, 3].map((x) => warpOnTop(x, 1));
    expect(row0).toEqual([true, true, false, false]);
    expect(row1).toEqual([true, false, false, true]);
    expect(warpOnTop(-1, 0)).toBe(warpOnTop(3, 0));
  });

  it("shows the warp's colour where it lies on top, else the weft's", () => {
    const threads = ["w0", "w1", "w2", "w3", "w4"];
    expect(cellColour(1, 0, threads)).toBe("w1");
    expect(cellColour(2, 0, threads)).toBe("w0");
    expect(cellColour(6, 1, threads)).toBe("w1"); // weft on top: colour of pick 1
    expect(cellColour(0, 0, [])).toBe("#000000");
  });
});

describe("driftOffset", () => {
  it.each([
    { ms: 0, want: 0 },
    { ms: 12_000, want: 25 },
    { ms: 48_000, want: 0 },
    { ms: 60_000, want: 25 },
    { ms: -12_000, want: 75 },
  ])("at $ms ms", ({ ms, want }) => {
    expect(driftOffset(ms, 48_000, 100)).toBeCloseTo(want);
  });

  it("stays put without a period or a tile", () => {
    expect(driftOffset(1000, 0, 100)).toBe(0);
    expect(driftOffset(1000, 100, 0)).toBe(0);
  });
});

import { describe, expect, it } from "vitest";

import {
  type PickList,
  boxDisabled,
  boxTitle,
  capOf,
  headerClick,
  headerState,
  selectedWords,
  toggle,
} from "./pick";

const INFRA = "Infrastructure is read-only in the console";
function list(n: number, cap = 20, infra: string[] = []): PickList {
  const rows = Array.from({ length: n }, (_, i) => `d${i + 1}`);
  return { rows, cap, reason: (id) => (infra.includes(id) ? INFRA : "") };
}

describe("picking rows", () => {
  it("toggles a box and keeps list order", () => {
    const l = list(5);
    let p = toggle(l, { pick: [], at: null }, "d4", false);
    p = toggle(l, p, "d2", false);
    expect(p).toEqual({ pick: ["d2", "d4"], at: "d2" });
    p = toggle(l, p, "d4", false);
    expect(p.pick).toEqual(["d2"]);
  });

  it.each([
    ["forward", "d2", "d5", ["d2", "d3", "d5"]],
    ["backward", "d5", "d2", ["d2", "d3", "d5"]],
  ])("adds a Shift range %s, skipping rows that can't be picked", (_, from, to, want) => {
    const l = list(6, 20, ["d4"]);
    let p = toggle(l, { pick: [], at: null }, from, false);
    p = toggle(l, p, to, true);
    expect(p.pick).toEqual(want);
  });

  it("adds only the clicked row when the anchor is no longer pickable", () => {
    const before = list(6);
    let p = toggle(before, { pick: [], at: null }, "d1", false);
    // d1 is now infrastructure (or gone from the list): no range.
    const after = list(6, 20, ["d1"]);
    p = toggle(after, p, "d4", true);
    expect(p.pick).toEqual(["d4"]);
    const gone: PickList = { ...before, rows: before.rows.filter((r) => r !== "d1") };
    expect(toggle(gone, { pick: ["d1"], at: "d1" }, "d3", true).pick).toEqual(["d3"]);
  });

  it("refuses a row that can't be picked", () => {
    const l = list(3, 20, ["d2"]);
    expect(toggle(l, { pick: ["d1"], at: "d1" }, "d2", false)).toEqual({ pick: ["d1"], at: "d1" });
  });

  it("stops at 20 with the write window closed: the 21st adds nothing", () => {
    const l = list(30);
    let p = toggle(l, { pick: [], at: null }, "d1", false);
    p = toggle(l, p, "d20", true);
    expect(p.pick).toHaveLength(20);
    const q = toggle(l, p, "d21", false);
    expect(q.pick).toEqual(p.pick);
    expect(boxDisabled(l, p.pick, "d21")).toBe(true);
    expect(boxTitle(l, p.pick, "d21", false)).toBe("20 at most in one passkey");
    expect(boxTitle(l, p.pick, "d3", false)).toBe("");
    expect(selectedWords(20, 20)).toBe("20 selected · the most at once");
  });

  it("stops a Shift range at the cap, counting from the anchor", () => {
    const l = list(30);
    let p = toggle(l, { pick: [], at: null }, "d30", false);
    p = toggle(l, p, "d1", true);
    expect(p.pick).toHaveLength(20);
    expect(p.pick[0]).toBe("d11");
    expect(p.pick.at(-1)).toBe("d30");
  });

  it("allows 100 while the write window is open and carries the list", () => {
    const now = Date.parse("2026-12-15T12:00:00Z");
    expect(capOf("2026-12-15T12:10:00Z", now, true)).toBe(100);
    expect(capOf("2026-12-15T12:10:00Z", now, false)).toBe(20);
    expect(capOf("2026-12-15T11:59:00Z", now, true)).toBe(20);
    expect(capOf("", now, true)).toBe(20);
    const l = list(150, 100);
    let p = toggle(l, { pick: [], at: null }, "d1", false);
    p = toggle(l, p, "d150", true);
    expect(p.pick).toHaveLength(100);
    expect(boxTitle(l, p.pick, "d120", true)).toBe("100 at most");
  });

  it("titles an infrastructure box with its reason", () => {
    const l = list(3, 20, ["d2"]);
    expect(boxTitle(l, [], "d2", false)).toBe(INFRA);
    expect(boxDisabled(l, [], "d2")).toBe(true);
  });

  it("picks the first pickable rows with the header box, and clears", () => {
    const l = list(25, 20, ["d1"]);
    expect(headerState(l, [])).toBe("empty");
    const p = headerClick(l, { pick: [], at: null });
    expect(p.pick).toHaveLength(20);
    expect(p.pick[0]).toBe("d2");
    expect(headerState(l, p.pick)).toBe("on");
    expect(headerState(l, ["d3"])).toBe("partly");
    expect(headerClick(l, p)).toEqual({ pick: [], at: null });
    const few = list(3);
    expect(headerState(few, ["d1", "d2", "d3"])).toBe("on");
  });
});

import { describe, expect, it } from "vitest";

import { ageWords, backoffMinutes, cueWords, due, retryWords } from "./timing";

describe("back-off", () => {
  it("waits 1, 2, 4, 8 and then 15 minutes after unreachable reads in a row", () => {
    expect([1, 2, 3, 4, 5, 6, 12].map(backoffMinutes)).toEqual([1, 2, 4, 8, 15, 15, 15]);
    expect(backoffMinutes(0)).toBe(0);
  });

  it("makes a backing-off page due only at its next read time", () => {
    const at = new Date(0).toISOString();
    const t0 = 10_000_000;
    expect(due("devices", at, t0, t0 + 60_000, 1)).toBe(false);
    expect(due("devices", at, t0 + 60_000, t0 + 60_000, 1)).toBe(true);
  });
});

describe("timers", () => {
  const read = "2026-12-15T10:00:00.000Z";
  const t = Date.parse(read);
  it.each([
    ["devices", 59_999, false],
    ["devices", 60_000, true],
    ["nat", 119_000, false],
    ["nat", 120_000, true],
    ["audit", 10_000_000, false],
    ["cli", 10_000_000, false],
  ])("%s after %d ms is due: %s", (page, after, want) => {
    expect(due(page, read, t + after, 0, 0)).toBe(want);
  });
  it("never fires for a page not read yet", () => {
    expect(due("devices", undefined, t + 1e9, 0, 0)).toBe(false);
  });
});

describe("freshness cue", () => {
  it.each([
    [10_000, "just now"],
    [4 * 60_000, "4 m ago"],
    [2 * 3_600_000 + 5, "2 h ago"],
    [3 * 86_400_000, "3 d ago"],
  ])("%d ms reads %s", (ms, words) => expect(ageWords(ms)).toBe(words));

  it("says Refreshing while a read runs and the load time while unreachable", () => {
    const loadedAt = "2026-12-15T10:00:00.000Z";
    expect(cueWords({ busy: true, unreachable: false, loadedAt, now: 0 }).text).toBe("Refreshing\u2026");
    const stale = cueWords({ busy: false, unreachable: true, loadedAt, now: 0 });
    expect(stale.stale).toBe(true);
    expect(stale.text).toMatch(/^as of \d\d:\d\d$/);
    expect(cueWords({ busy: false, unreachable: false, loadedAt, now: Date.parse(loadedAt) + 120_000 }).text).toBe(
      "updated 2 m ago",
    );
  });

  it("rounds the retry wait up to minutes, seconds under one", () => {
    expect(retryWords(61_000)).toBe("2 m");
    expect(retryWords(60_000)).toBe("1 m");
    expect(retryWords(59_100)).toBe("1 m");
    expect(retryWords(58_900)).toBe("59 s");
    expect(retryWords(4_200)).toBe("5 s");
  });
});

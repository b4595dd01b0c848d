import { describe, expect, it } from "vitest";

import { formatMs, viewOfStart } from "./start";

describe("viewOfStart", () => {
  it.each([
    {
      name: "no profile wins over everything",
      answer: { host: "pc", error: "no profile on this computer yet: set it up first", no_profile: true, signed_in: true },
      want: { kind: "no-profile", host: "pc", error: "no profile on this computer yet: set it up first" },
    },
    {
      name: "not signed in",
      answer: { org: "acme", host: "pc", ms: 42 },
      want: { kind: "signed-out", org: "acme", host: "pc", error: "", ms: 42 },
    },
    {
      name: "signed in with an error",
      answer: { org: "acme", host: "pc", signed_in: true, error: "control unreachable" },
      want: { kind: "error", org: "acme", host: "pc", error: "control unreachable" },
    },
    {
      name: "ready",
      answer: { org: "acme", host: "pc", signed_in: true, ms: 87, roles: { "device list": "viewer", "device suspend": "admin" } },
      want: { kind: "ready", org: "acme", host: "pc", ms: 87, verbs: 2 },
    },
    {
      name: "a bad ms is no ms",
      answer: { org: "acme", signed_in: true, ms: "fast" },
      want: { kind: "ready", org: "acme", host: "", ms: null, verbs: 0 },
    },
  ])("$name", ({ answer, want }) => {
    expect(viewOfStart(answer)).toEqual(want);
  });

  it.each([null, "text", 3, [1, 2]])("refuses %j", (answer) => {
    expect(viewOfStart(answer).kind).toBe("failed");
  });
});

describe("formatMs", () => {
  it.each([
    [0, "0 ms"],
    [48.4, "48 ms"],
    [1204, "1\u2009204 ms"],
    [-5, "0 ms"],
  ])("%d", (ms, want) => {
    expect(formatMs(ms)).toBe(want);
  });
});

import { describe, expect, it } from "vitest";

import { readHandoff, trackLabel, withoutHandoff } from "./handoff";

describe("readHandoff", () => {
  it.each([
    ["handle only, name made from it", "?new=1&org=thistle-supply-co", { handle: "thistle-supply-co", name: "Thistle Supply Co", track: "" }],
    ["name and track", "?new=1&org=acme&name=Acme%20Ltd&for=outsourced", { handle: "acme", name: "Acme Ltd", track: "outsourced" }],
    ["builders track", "?token=abc&new=1&org=b2&for=builders", { handle: "b2", name: "B2", track: "builders" }],
    ["63 characters", `?new=1&org=${"a".repeat(63)}`, { handle: "a".repeat(63), name: "A" + "a".repeat(62), track: "" }],
    ["a 64-character name", `?new=1&org=acme&name=${"n".repeat(64)}`, { handle: "acme", name: "n".repeat(64), track: "" }],
  ])("%s", (_n, search, want) => {
    expect(readHandoff(search)).toEqual(want);
  });

  it.each([
    ["no new", "?org=acme"],
    ["new is not 1", "?new=yes&org=acme"],
    ["no org", "?new=1"],
    ["handle ends in a dash", "?new=1&org=acme-"],
    ["handle begins with a dash", "?new=1&org=-acme"],
    ["capitals in the handle", "?new=1&org=Acme"],
    ["a dot in the handle", "?new=1&org=acme.net"],
    ["64-character handle", `?new=1&org=${"a".repeat(64)}`],
    ["empty handle", "?new=1&org="],
    ["name over 64", `?new=1&org=acme&name=${"n".repeat(65)}`],
    ["name with a control", "?new=1&org=acme&name=Ac%07me"],
    ["name with a bidirectional mark", "?new=1&org=acme&name=Ac%E2%80%AEme"],
    ["name with a zero-width space", "?new=1&org=acme&name=Ac%E2%80%8Bme"],
    ["name with a line separator", "?new=1&org=acme&name=Ac%E2%80%A8me"],
    ["name with a newline", "?new=1&org=acme&name=Ac%0Ame"],
    ["another track word", "?new=1&org=acme&for=friends"],
    ["org twice", "?new=1&org=acme&org=other"],
  ])("refused whole: %s", (_n, search) => {
    expect(readHandoff(search)).toBeNull();
  });
});

describe("withoutHandoff", () => {
  it.each([
    ["?token=abc&new=1&org=acme&name=A&for=company", "?token=abc"],
    ["?new=1&org=acme", ""],
    ["?token=abc", "?token=abc"],
    ["?a=1&org=x&b=2", "?a=1&b=2"],
    ["", ""],
  ])("%s → %s", (search, want) => {
    expect(withoutHandoff(search)).toBe(want);
  });
});

it("track labels", () => {
  expect([trackLabel("company"), trackLabel("outsourced"), trackLabel("builders"), trackLabel("")]).toEqual([
    "Your org",
    "Work with others",
    "Share with others",
    "",
  ]);
});

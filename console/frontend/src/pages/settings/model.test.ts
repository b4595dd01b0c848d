import { describe, expect, it } from "vitest";

import {
  ONLY_OWNERS,
  OWNERS_LOOSEN,
  type Posture,
  type PostureSetting,
  choices,
  claimChoices,
  countLine,
  dryChanges,
  hoursMinutes,
  idleLeft,
  judge,
  looser,
  moveRefusal,
  partnerHandle,
  presetDiff,
  ruleCheck,
  ruleRefusal,
  shortIssuer,
  signIns,
  toPosture,
  valueWords,
} from "./model";

const windowSetting: PostureSetting = {
  key: "write_window",
  label: "Changes ride a passkey for",
  value: "15m",
  source: "posture",
  postures: { relaxed: "10h", standard: "15m", strict: "0" },
  loosen: "owner",
  tighten: "admin",
};
const browser: PostureSetting = {
  key: "browser_console",
  label: "A browser may",
  value: "admin",
  source: "posture",
  values: ["off", "view", "admin", "full"],
  postures: { relaxed: "full", standard: "admin", strict: "view" },
  loosen: "owner",
  tighten: "owner",
};
const connects: PostureSetting = {
  key: "tech_connects_per_day",
  label: "Connects per tech per day",
  value: 10,
  source: "posture",
  postures: { relaxed: 20, standard: 10, strict: 3 },
  loosen: "admin",
  tighten: "admin",
};
const tpm: PostureSetting = {
  key: "join_tpm",
  label: "A join needs a TPM",
  value: false,
  source: "posture",
  values: [true, false],
  postures: { relaxed: false, standard: false, strict: true },
  loosen: "owner",
  tighten: "admin",
};

describe("looser", () => {
  it.each([
    [windowSetting, "15m", "10h", true],
    [windowSetting, "15m", "5m", false],
    [windowSetting, "2h", "90m", false], // compared in minutes
    [windowSetting, "0", "1m", true],
    [browser, "admin", "full", true],
    [browser, "admin", "view", false],
    [connects, 10, 11, true],
    [connects, 10, 3, false],
    [tpm, false, true, false], // true comes first: tighter
    [tpm, true, false, true],
  ] as const)("%#: %o from %o to %o", (s, from, to, want) => {
    expect(looser(s, from, to)).toBe(want);
  });
});

describe("who may change a setting", () => {
  it.each([
    // role, setting, to, what happens
    ["admin", windowSetting, "5m", ""], // tighter: the card opens
    ["admin", windowSetting, "10h", OWNERS_LOOSEN], // longer: refused without sending
    ["owner", windowSetting, "10h", ""],
    ["admin", windowSetting, "15m", "same"],
    ["viewer", windowSetting, "5m", "viewer"],
    ["tech", windowSetting, "5m", "viewer"],
    ["admin", browser, "view", ONLY_OWNERS], // tighter, but Owners only
    ["admin", browser, "full", ONLY_OWNERS],
    ["owner", browser, "full", ""],
    ["admin", connects, 20, ""], // an Admin may loosen where the loosen role is admin
    ["admin", tpm, true, ""],
    ["admin", tpm, false, "same"],
    ["", windowSetting, "10h", ""], // the role unknown: control decides
  ] as const)("%s picks %o", (role, s, to, want) => {
    expect(judge(role, s, to)).toBe(want);
  });

  it("refuses an Admin's move with any looser change, the dry run's included", () => {
    const tighter = [{ key: "resume", from: "ride", to: "ask", looser: false }];
    const withLooser = [...tighter, { key: "warp", from: "deny", to: "allow", looser: true }];
    expect(moveRefusal("admin", tighter)).toBe("");
    expect(moveRefusal("admin", withLooser)).toBe(ONLY_OWNERS);
    expect(moveRefusal("owner", withLooser)).toBe("");
    // The console's own diff saw nothing looser; control's dry run did.
    const dry = dryChanges({ dry_run: true, would: "x", changes: [{ key: "warp", from: "deny", to: "allow", looser: true }] });
    expect(dry).not.toBeNull();
    expect(moveRefusal("admin", dry!)).toBe(ONLY_OWNERS);
  });
});

describe("a preset's diff", () => {
  const p: Posture = toPosture({
    posture: "standard",
    custom: true,
    version: 4,
    reset: true,
    settings: [{ ...windowSetting, value: "1h", source: "own" }, browser, connects, tpm],
  })!;

  it("lists every setting whose preset value differs, with its direction", () => {
    expect(presetDiff(p, "strict")).toEqual([
      { key: "write_window", from: "1h", to: "0", looser: false },
      { key: "browser_console", from: "admin", to: "view", looser: false },
      { key: "tech_connects_per_day", from: 10, to: 3, looser: false },
      { key: "join_tpm", from: false, to: true, looser: false },
    ]);
    expect(presetDiff(p, "standard")).toEqual([{ key: "write_window", from: "1h", to: "15m", looser: false }]);
  });

  it.each([
    [[], "Its own settings follow the posture again"],
    [[{ looser: false }], "1 setting gets stricter"],
    [[{ looser: false }, { looser: false }, { looser: true }], "2 settings get stricter, 1 setting gets looser"],
    [[{ looser: true }, { looser: true }], "2 settings get looser"],
  ] as const)("%#: the count line", (changes, want) => {
    expect(countLine(changes.map((c) => ({ key: "k", from: 0, to: 1, ...c })))).toBe(want);
  });
});

describe("words and choices", () => {
  it.each([
    ["write_window", "10h", "10 hours"],
    ["write_window", "15m", "15 minutes"],
    ["write_window", "1h", "1 hour"],
    ["write_window_browser", "same", "The same"],
    ["resume", "ask", "Always asks"],
    ["browser_console", "admin", "Everything but Owner acts"],
    ["admin_approve", "manual", "Never"],
    ["warp", "allow", "On"],
    ["join_tpm", false, "Off"],
    ["tech_connects_per_day", 10, "10"],
  ] as const)("%s %o reads %s", (key, v, want) => {
    expect(valueWords(key, v)).toBe(want);
  });

  it("orders a duration's choices tightest first, its own value among them", () => {
    expect(choices({ ...windowSetting, value: "2h" })).toEqual(["0", "15m", "2h", "10h"]);
    expect(choices(browser)).toEqual(["off", "view", "admin", "full"]);
  });

  it.each([
    ["northwind", "northwind"],
    ["Northwind.orvane.net", "northwind"],
    ["  acme.orvane.net ", "acme"],
    [".orvane.net", ".orvane.net"],
    ["acme.example", "acme.example"],
  ])("the handle typed %o is sent as %o", (typed, want) => {
    expect(partnerHandle(typed, "orvane.net")).toBe(want);
  });

  it.each([
    [(7 * 60 + 52) * 60_000, "7 h 52 m"],
    [52 * 60_000, "52 m"],
    [60 * 60_000, "1 h"],
    [-5, "0 m"],
  ])("%d ms left reads %s", (ms, want) => {
    expect(hoursMinutes(ms)).toBe(want);
  });
});

describe("sign-in trust", () => {
  const harbor = "https://login.harbor.example/v2";
  const ms = "https://login.microsoftonline.com/9c1f/v2.0";
  const rules = [
    { issuer: harbor, client_id: "cl-harbor", claim: "groups", partner: "org_harbor" },
    { issuer: harbor, client_id: "cl-harbor", claim: "roles", partner: "org_harbor" },
    { issuer: ms, client_id: "cl-ms", claim: "groups" },
    { issuer: harbor, client_id: "cl-other", claim: "email" },
  ];

  it("lists each issuer and client id pair once, in the rules' order", () => {
    expect(signIns(rules)).toEqual([
      { issuer: harbor, client_id: "cl-harbor", partner: "org_harbor" },
      { issuer: ms, client_id: "cl-ms", partner: "" },
      { issuer: harbor, client_id: "cl-other", partner: "" },
    ]);
    expect(signIns([])).toEqual([]);
  });

  it("offers groups first, then the claims the rules use", () => {
    expect(claimChoices(rules)).toEqual(["groups", "roles", "email"]);
    expect(claimChoices([])).toEqual(["groups"]);
  });

  it.each([
    [harbor, "login.harbor.example/\u2026/v2"],
    [ms, "login.microsoftonline.com/\u2026/v2.0"],
    ["https://accounts.google.com", "accounts.google.com"],
    ["not a url", "not a url"],
  ])("shows %s short as %s", (issuer, short) => {
    expect(shortIssuer(issuer)).toBe(short);
  });

  const form = { issuer: ms, client_id: "cl-ms", claim: "groups", value: "fleet-admins", role: "tech", devices: false };
  it.each([
    ["a whole rule", form, ""],
    ["no sign-in", { ...form, issuer: "" }, "no sign-in to trust yet"],
    ["no client id", { ...form, client_id: "  " }, "the client id is required"],
    ["no value", { ...form, value: "" }, "the value is required"],
    ["nothing at all", { ...form, issuer: "", client_id: "", value: "" }, "no sign-in to trust yet"],
  ])("checks %s", (_, f, want) => {
    expect(ruleCheck(f)).toBe(want);
  });

  it.each([
    ["admin", "admin", "A rule that grants Admin needs an Owner of Fleet. You\u2019re an Admin."],
    ["admin", "tech", ""],
    ["admin", "viewer", ""],
    ["owner", "admin", ""],
    ["", "admin", ""],
  ])("a %s asking for %s is refused with %j", (mine, role, want) => {
    expect(ruleRefusal(mine, role, "Fleet")).toBe(want);
  });
});

describe("the session's idle time", () => {
  const at = "2026-12-16T08:00:00.000Z";
  const t = Date.parse(at);
  it.each([
    ["just answered", { idle_ms: 16 * 3_600_000 }, t, "16 h"],
    ["two minutes on", { idle_ms: 16 * 3_600_000 }, t + 120_000, "15 h 58 m"],
    ["to the minute", { idle_ms: 16 * 3_600_000 }, t + 59_999, "15 h 59 m"],
    ["a short limit", { idle_ms: 90 * 60_000 }, t + 30 * 60_000, "1 h"],
    ["past the limit", { idle_ms: 60_000 }, t + 120_000, "0 m"],
    ["no limit given", { expires_at: at }, t, ""],
    ["a limit that isn't a number", { idle_ms: "16h" }, t, ""],
    ["no session", undefined, t, ""],
  ])("%s", (_, session, now, want) => {
    expect(idleLeft(session, at, now)).toBe(want);
  });
});

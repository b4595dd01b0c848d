import { describe, expect, it } from "vitest";

import {
  answerOrgs,
  connectSummary,
  helloLine,
  leftWords,
  mintOutcome,
  orgRecord,
  refusalCard,
  registerOutcome,
  tunnelLive,
} from "./model";

describe("refusal code → card", () => {
  it.each([
    ["overlap", "Can\u2019t connect", "Fleet\u2019s network overlaps a network this computer is on. Disconnect from the other network first."],
    ["agent_unreachable", "Orvane\u2019s agent isn\u2019t running", "Its service isn\u2019t answering. Start it or restart, then connect again."],
    ["agent_too_old", "Orvane\u2019s agent is too old", "Connecting from the console needs agent 2.0.8 or newer. Update it, then connect again."],
    ["no_agent", "Orvane\u2019s agent isn\u2019t on this computer", "Connecting to a network needs the agent. Install it, then connect again."],
    [
      "not_home_approved",
      "This computer isn\u2019t approved yet",
      "Register it once in your home org (switch to it, then Ctrl K T). After that it connects here and in every org where you are a tech.",
    ],
    ["hand_off", "Opening Orvane Agent", "Continues in Orvane Agent on this computer."],
    ["quota_exceeded", "Can\u2019t connect", "the agent's own words"],
    ["", "Can\u2019t connect", "the agent's own words"],
  ])("%s", (code, title, text) => {
    const c = refusalCard(code, "the agent's own words", "Fleet");
    expect(c.title).toBe(title);
    expect(c.text).toBe(text);
    expect(c.stay === true).toBe(code === "hand_off");
  });

  it("a name ending in s takes the bare apostrophe", () => {
    expect(refusalCard("overlap", "", "Ops").text.startsWith("Ops\u2019 network")).toBe(true);
  });
  it("the hand-off card points at the agent's download", () => {
    const c = refusalCard("hand_off", "", "Fleet");
    expect(c.foot).toBe("Didn\u2019t open?");
    expect(c.getAgent?.label).toBe("Get Orvane Agent");
    expect(c.getAgent?.tip).toMatch(/^Needs Orvane Agent 2\.0\.32 or newer/);
    expect(refusalCard("overlap", "", "Fleet").getAgent).toBeUndefined();
  });
});

describe("a mint's answer", () => {
  const up = { handle: "fleet", state: "up", mint: "mnt_1", not_after: "2026-12-15T14:00:00Z" };
  it.each([
    [{ ok: true, result: { org: up } }, "up"],
    [{ ok: true, result: { org: { handle: "fleet", state: "pending_approval", approval: "apr_1" } } }, "wait"],
    [{ ok: false, code: "not_registered", error: "no" }, "register"],
    [{ ok: false, code: "overlap", error: "10/8" }, "card"],
    [{ ok: true, result: { org: { handle: "fleet", state: "active" } } }, "card"],
    [{ ok: true, result: {} }, "card"],
  ])("%j is %s", (r, kind) => expect(mintOutcome(r).kind).toBe(kind));

  it("a waiting request keeps its id; a refusal its code and words", () => {
    expect(mintOutcome({ ok: true, result: { org: { handle: "f", state: "pending_approval", approval: "apr_9" } } })).toEqual({
      kind: "wait",
      approval: "apr_9",
    });
    expect(mintOutcome({ ok: false, code: "overlap", error: "clash" })).toEqual({ kind: "card", code: "overlap", message: "clash" });
  });
});

describe("a register's answer", () => {
  it.each([
    [{ ok: true, result: { org: { handle: "demo", state: "active" } } }, { kind: "active" }],
    [
      { ok: true, result: { org: { handle: "demo", state: "pending_approval", approval: "apr_r" } } },
      { kind: "registered", approval: "apr_r" },
    ],
    [{ ok: true, result: { org: { handle: "demo", state: "up" } } }, { kind: "card", code: "unexpected", message: "the agent gave an unexpected answer" }],
    [{ ok: false, code: "hand_off", error: "x" }, { kind: "card", code: "hand_off", message: "x" }],
  ])("%j", (r, want) => expect(registerOutcome(r)).toEqual(want));
});

describe("the band's and the form's words", () => {
  const now = Date.parse("2026-12-15T10:00:00Z");
  it.each([
    ["2026-12-15T14:00:00Z", "4 h 0 m"],
    ["2026-12-15T13:59:00Z", "3 h 59 m"],
    ["2026-12-15T10:59:59Z", "59 m"],
    ["2026-12-15T10:00:30Z", "0 m"],
    ["2026-12-15T09:00:00Z", "0 m"],
    ["soon", "0 m"],
  ])("until %s: %s left", (t, want) => expect(leftWords(t, now)).toBe(want));

  it.each([
    ["2026-12-15T10:00:01Z", true],
    ["2026-12-15T10:00:00Z", false],
    ["2026-12-15T09:00:00Z", false],
    [undefined, false],
  ])("a tunnel until %s is live: %s", (t, want) => expect(tunnelLive(t, now)).toBe(want));

  it.each([
    [4, "", "Fleet \u00b7 4 hours"],
    [1, "  ", "Fleet \u00b7 1 hour"],
    [10, "printer", "Fleet \u00b7 10 hours \u201cprinter\u201d"],
  ])("%d h, reason %j", (h, r, want) => expect(connectSummary("Fleet", h, r)).toBe(want));

  it.each([
    [4, "", "4 hours as a tech \u00b7 with no reason given"],
    [1, "vpn", "1 hour as a tech \u00b7 \u201cvpn\u201d"],
  ])("the Hello card for %d h, %j", (h, r, want) => expect(helloLine(h, r)).toBe(want));

  it("this org's record is found by either handle", () => {
    const orgs = answerOrgs({ orgs: [{ handle: "demo", state: "active" }, { handle: "fleet", state: "up" }, { state: "x" }] });
    expect(orgs.length).toBe(2);
    expect(orgRecord(orgs, ["org_fleet", "fleet"])?.state).toBe("up");
    expect(orgRecord(orgs, ["", "acme"])).toBeNull();
  });
});

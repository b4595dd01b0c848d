import { describe, expect, it } from "vitest";

import { answerState, answerWrites, countWords, orgSuffix, runningState, takesOrg } from "./strip";

describe("the strip's --org rule", () => {
  it.each([
    ["orvane device list", true],
    ["orvane device suspend --device dev_1", true],
    ["orvane device list --org acme", false],
    ["orvane device list --org=acme", false],
    ["orvane me show", false],
    ["orvane session end", false],
    ["orvane batch run --file -", false],
    ["orvane tech list", false],
    ["orvane tech", false],
    ["orvane technician list", true],
    ["orvane device set --device d --name --organic", true],
  ])("%s takes --org: %s", (cmd, want) => expect(takesOrg(cmd)).toBe(want));

  it("appends the org to a read set only when every read takes it", () => {
    expect(orgSuffix("orvane device list · orvane name list", "demo")).toBe(" --org demo");
    expect(orgSuffix("orvane me show · orvane device list", "demo")).toBe("");
    expect(orgSuffix("orvane device list", "")).toBe("");
  });
});

describe("the strip's state", () => {
  const base = { command: "orvane device list", ms: 420, at: "", exit: 0, ok: true };
  it.each([
    [{ ...base }, "tick", "0.4 s"],
    [{ ...base, ok: false, code: "pending", exit: 3 }, "dot", "pending · exit 3"],
    [{ ...base, ok: false, code: "hand_off", exit: 0 }, "arrow", "Orvane Agent"],
    [{ ...base, ok: false, code: "unreachable", exit: 1 }, "cross", "control unreachable · exit 1"],
    [{ ...base, ok: false, code: "agent_unreachable", exit: 1 }, "cross", "agent not running · exit 1"],
    [{ ...base, ok: false, code: "refused", exit: 2 }, "cross", "refused · exit 2"],
    [{ ...base, ok: false, code: "not_found", exit: 4 }, "cross", "not_found · exit 4"],
  ])("%j", (r, glyph, words) => {
    const s = answerState(r);
    expect(s.glyph).toBe(glyph);
    expect(s.words).toBe(words);
  });

  it("says what a running command waits for, the browser first", () => {
    expect(runningState({ command: "x" }).words).toBe("running\u2026");
    expect(runningState({ command: "x", passkey: true }).words).toBe("waiting for your passkey");
    expect(runningState({ command: "x", passkey: true, hello: true }).words).toBe("waiting for Windows Hello");
    expect(runningState({ command: "x", passkey: true, browser: "" }).words).toBe(
      "waiting for your organization in your browser",
    );
    expect(runningState({ command: "x", browser: "https://login.microsoftonline.com/tenant/v2.0" }).words).toBe(
      "waiting for Microsoft in your browser",
    );
  });
});

describe("the count after a line", () => {
  it.each([
    [25, undefined, "25 writes"],
    [undefined, "1 of 3", "1 of 3"],
    [2, "2 of 3", "2 writes \u00b7 2 of 3"],
    [0, undefined, ""],
    [undefined, undefined, ""],
  ])("%s writes and step %s read %j", (writes, of, want) => expect(countWords(writes, of)).toBe(want));

  it.each([
    ["a batch's answer", { command: "orvane batch run --file -", items: [{}, {}, {}] }, 3],
    ["a batch that ran nothing", { command: "orvane batch run --file -", items: [] }, 0],
    ["a single write", { command: "orvane device suspend --device d1" }, undefined],
    ["the org's setup", { command: "orvane org register", items: [{}] }, undefined],
  ])("%s", (_name, r, want) => {
    expect(answerWrites({ ok: true, exit: 0, ms: 1, at: "", ...r })).toBe(want);
  });
});

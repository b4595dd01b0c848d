import { describe, expect, it } from "vitest";

import { readResult } from "./rules";
import { waitBand, waitDelay, waitOutcome, waitStillValid } from "./wait";

it.each([
  [0, 15_000],
  [1, 30_000],
  [2, 60_000],
  [3, 120_000],
  [7, 120_000],
])("after %d unreachable answers the wait is %d ms", (n, want) => {
  expect(waitDelay(n)).toBe(want);
});

describe("outcomes", () => {
  const me = (dev: string | null) =>
    readResult({ ok: true, result: { orgs: dev === null ? [] : [{ org: "org_1", handle: "acme", admin_device: dev }] } });
  it.each([
    ["pending", me("pending"), { kind: "pending" }],
    ["approved", me("approved"), { kind: "approved" }],
    ["expired", me("expired"), { kind: "revoked", state: "expired" }],
    ["revoked", me("revoked"), { kind: "revoked", state: "revoked" }],
    ["no request any more", me("none"), { kind: "revoked", state: "none" }],
    ["org gone from the list", me(null), { kind: "revoked", state: "none" }],
    ["device_revoked code", readResult({ code: "device_revoked" }), { kind: "revoked", state: "revoked" }],
    ["session idle", readResult({ code: "session_idle" }), { kind: "session-ended", code: "session_idle" }],
    ["unreachable", readResult({ code: "unreachable" }), { kind: "unreachable" }],
    ["another refusal", readResult({ code: "forbidden" }), { kind: "refused" }],
  ])("%s", (_n, r, want) => {
    expect(waitOutcome(r, "acme")).toEqual(want);
  });
});

it("stops when the org, the generation or the epoch moves", () => {
  const w = { org: "acme", kid: "k", epoch: 2, gen: 5, why: "" };
  expect(waitStillValid(w, { org: "acme", epoch: 2, gen: 5 })).toBe(true);
  expect(waitStillValid(w, { org: "other", epoch: 2, gen: 5 })).toBe(false);
  expect(waitStillValid(w, { org: "acme", epoch: 3, gen: 5 })).toBe(false);
  expect(waitStillValid(w, { org: "acme", epoch: 2, gen: 6 })).toBe(false);
});

it("the band names the key's first 8 characters and why", () => {
  const b = waitBand({ org: "acme", kid: "abcdef0123456789", epoch: 0, gen: 0, why: "" }, "Acme");
  expect(b.line).toBe("Writes wait for an Admin to approve this computer · reads work now · key abcdef01");
  expect(b.tip).toContain("An Admin of Acme approves it");
  expect(waitBand({ org: "acme", kid: "k", epoch: 0, gen: 0, why: "x" }, "Acme").line).toContain("couldn’t prove both keys share one TPM");
});

import { describe, expect, it } from "vitest";

import { afterJoin, canJoin, cardForCore, computerRow, joinName, joinSummary, linkForm, nameRow, readJoinCard } from "./join";

it.each([
  ["orvane://invite?c=abcd1234efgh&d=aud&o=org_1&u=c.example", "first"],
  ["  orvane://invite?c=x&d=y&r=admin&n=Ann&o=z&u=h  ", "second"],
  ["orvane://invite?c=x&rr=1", "first"],
  ["orvane://invite?r", "second"],
  ["ORVANE://invite?c=x&r=admin", "none"],
  ["https://example.com/?r=admin", "none"],
  ["", "none"],
])("%s is %s", (link, want) => {
  expect(linkForm(link)).toBe(want);
});

const card = (x: object) => readJoinCard({ control: "https://c", controller: "aud", org: "org_1", name: "Acme", ...x });

describe("second-form card rows", () => {
  it.each([
    ["agent, approves, admin", { role: "admin", approve: true, agent: true }, "approved for the console and tunnels", ""],
    ["agent, approves, viewer", { role: "viewer", approve: true, agent: true }, "an Admin approves it", ""],
    ["agent, no approval", { role: "admin", agent: true }, "an Admin approves it", ""],
    ["no agent", { role: "admin", approve: true }, "an Admin approves it", "tunnels need Orvane Agent"],
  ])("%s", (_n, x, state, extra) => {
    const r = computerRow(card(x));
    expect([r.state, r.extra]).toEqual([state, extra]);
  });

  it.each([
    ["person", { role: "admin", person: "Ann" }, "person"],
    ["sso", { role: "admin", sso: "https://idp" }, "sso"],
    ["nobody", { role: "admin" }, "nobody"],
  ])("name row: %s", (_n, x, kind) => {
    expect(nameRow(card(x)).kind).toBe(kind);
  });
});

describe("Join", () => {
  it.each([
    ["first form needs a typed name", {}, "", false],
    ["first form with a name", {}, "Bo", true],
    ["first form, only spaces", {}, "  ", false],
    ["second form names a person", { role: "admin", person: "Ann" }, "", true],
    ["second form with SSO", { role: "tech", sso: "https://idp" }, "", true],
    ["second form names no one", { role: "tech" }, "typed", false],
    ["a card with an error", { error: "bad link" }, "Bo", false],
  ])("%s", (_n, x, typed, want) => {
    expect(canJoin(card(x), typed, false)).toBe(want);
  });

  it("never while busy; sends the invite's person for a second-form link", () => {
    expect(canJoin(card({}), "Bo", true)).toBe(false);
    expect(joinName(card({ role: "admin", person: "Ann" }), "typed")).toBe("Ann");
    expect(joinName(card({}), "typed")).toBe("typed");
  });

  it("summaries", () => {
    expect(joinSummary(card({}))).toBe("TPM key · passkey · Acme");
    expect(joinSummary(card({ role: "admin", agent: true }))).toBe("TPM keys · passkey · Acme");
    expect(joinSummary(card({ role: "admin", name: "" }))).toBe("TPM key · passkey · org_1");
  });

  it("hands the card back with empty keys left out", () => {
    expect(cardForCore(card({ role: "admin", approve: true }))).toEqual({
      control: "https://c", controller: "aud", org: "org_1", name: "Acme", role: "admin", approve: true,
    });
  });
});

describe("after Join", () => {
  it.each([
    ["pending owner", { ok: false, code: "pending", pending: { role: "owner", owner_bind_hash: "h1", org_label: "Acme Co" } }, {}, { kind: "wait", org: "Acme Co", role: "owner", hash: "h1" }],
    ["refused", { ok: false, code: "invite_used", error: "that invite was used" }, {}, { kind: "refused", toast: "that invite was used" }],
    ["refused without words", { ok: false, code: "invite_used" }, {}, { kind: "refused", toast: "invite_used" }],
    ["use error", { ok: true, use_error: "disk full" }, {}, { kind: "use-error", toast: "You joined Acme, but this window couldn't open its sign-in: disk full. Restart the console to sign in to it." }],
    ["joined", { ok: true, done: { admin_device: "approved" } }, { role: "admin", approve: true, agent: true }, { kind: "joined", fallback: "" }],
    ["promised but pending", { ok: true, done: { admin_device: "pending", fallback: "keys on two TPMs" } }, { role: "admin", approve: true, agent: true }, { kind: "joined", fallback: "keys on two TPMs" }],
    ["not promised", { ok: true, done: { admin_device: "pending", fallback: "x" } }, { role: "admin", agent: true }, { kind: "joined", fallback: "" }],
  ])("%s", (_n, answer, x, want) => {
    expect(afterJoin(answer, card(x))).toEqual(want);
  });
});

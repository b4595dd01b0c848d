import { describe, expect, it } from "vitest";

import {
  type RoleBind,
  approvalIdIn,
  approveDefault,
  approveFlag,
  isLastOwnerRefusal,
  lastOwnerText,
  ownerWaitText,
  dayWords,
  inviteLife,
  isPending,
  joinCommand,
  joinNames,
  lifeWords,
  ordinal,
  ownersInvite,
  partlyDone,
  partnerTags,
  roleChangeLine,
  roleSteps,
  sameNames,
  ssoOrg,
  tabStep,
  techApproveOrg,
  toApprovals,
  toInvites,
  toPeople,
  validWorkSignIn,
} from "./model";

const d = (role: string, source = "direct"): RoleBind => ({ role, source });

describe("roleSteps", () => {
  it.each([
    ["viewer to tech binds tech", [d("viewer")], "tech", ["bind tech"], false],
    ["admin to viewer binds, then unbinds admin", [d("admin")], "viewer", ["bind viewer", "unbind admin"], false],
    ["highest first", [d("tech"), d("admin"), d("viewer")], "viewer", ["unbind admin", "unbind tech"], false],
    ["a held target only unbinds", [d("tech"), d("admin")], "tech", ["unbind admin"], false],
    ["nothing to change", [d("tech")], "tech", [], false],
    ["raising leaves the lower role", [d("viewer")], "admin", ["bind admin"], false],
    ["Owner is never a step", [d("owner"), d("admin")], "tech", ["bind tech", "unbind admin"], false],
    ["an Admin role from a trust rule blocks lowering", [d("admin", "idp_1"), d("tech")], "viewer", [], true],
    ["a rule role below the target doesn't block", [d("viewer", "idp_1")], "admin", ["bind admin"], false],
  ])("%s", (_what, roles, target, want, blocked) => {
    const got = roleSteps(roles, target);
    expect(got.steps.map((s) => `${s.verb} ${s.role}`)).toEqual(want);
    expect(got.blocked).toBe(blocked);
  });

  it("says how many passkeys and whether Owners are told", () => {
    expect(roleChangeLine("Fleet", roleSteps([d("admin")], "viewer").steps)).toBe(
      "Fleet · 2 commands, each with your passkey; the Owners are told.",
    );
    expect(roleChangeLine("Fleet", roleSteps([d("viewer")], "tech").steps)).toBe("Fleet · their role changes.");
  });

  it.each([
    ["a refused removal after a bind", 1, "refused", true, "Tech is bound; removing Admin was refused: still an Admin. no."],
    ["an unfinished bind", 0, "unreachable", false, "binding Tech didn\u2019t finish (unreachable). no."],
  ])("partly done: %s", (_what, landed, code, refused, want) => {
    const steps = roleSteps([d("admin")], "tech").steps;
    expect(partlyDone(steps, landed, code, refused, "no.")).toBe(want);
  });
});

describe("tech approve --org", () => {
  it.each([
    ["the approval's own org", "org_partner", "org_fleet", "org_partner"],
    ["the session's when the approval names none", "", "org_fleet", "org_fleet"],
    ["the session's when the approval's isn't an id", "fleet", "org_fleet", "org_fleet"],
    ["none when neither is an id", "fleet", "fleet", null],
  ])("%s", (_what, own, session, want) => {
    expect(techApproveOrg(own, session)).toBe(want);
  });
});

describe("which invites are pending", () => {
  const now = Date.parse("2026-12-15T12:00:00Z");
  it.each([
    ["open and in time", "open", "2026-12-16T12:00:00Z", true],
    ["open with no expiry", "open", "", true],
    ["open on the list but past its time", "open", "2026-12-15T11:59:00Z", false],
    ["used", "used", "2026-12-16T12:00:00Z", false],
    ["revoked", "revoked", "2026-12-16T12:00:00Z", false],
    ["expired", "expired", "2026-12-14T12:00:00Z", false],
  ])("%s", (_what, state, expires, want) => {
    expect(isPending({ state, expires_at: expires }, now)).toBe(want);
  });

  it("an Admin's Owner rows", () => {
    const [owner, addOwner, addTech, addMine, join] = toInvites([
      { id: "1", role: "owner", kind: "join" },
      { id: "2", role: "viewer", kind: "add-device", user: "u_own" },
      { id: "3", role: "tech", kind: "add-device", user: "u_tech" },
      { id: "4", role: "admin", kind: "add-device", user: "u_me" },
      { id: "5", role: "admin", kind: "join" },
    ]);
    const roles: Record<string, string> = { u_own: "owner", u_tech: "tech", u_me: "admin" };
    const r = (id: string): string => roles[id] ?? "";
    expect([owner, addOwner, addTech, addMine, join].map((i) => ownersInvite(i!, "admin", "u_me", r))).toEqual([
      true,
      true,
      false,
      false,
      false,
    ]);
  });
});

describe("invite a person", () => {
  it.each([
    ["viewer", false, true],
    ["tech", false, true],
    ["admin", false, false],
    ["admin", true, true],
    ["owner", true, false],
  ])("%s (sso %s) starts with the switch %s", (role, sso, want) => {
    expect(approveDefault(role, sso)).toBe(want);
  });

  it.each([
    ["tech", true, false, "true"],
    ["tech", false, false, "false"],
    ["admin", false, false, null],
    ["admin", true, false, "true"],
    ["owner", false, true, null],
  ])("%s on=%s sso=%s sends %s", (role, on, sso, want) => {
    expect(approveFlag(role, on, sso)).toBe(want);
  });

  it("lives 48 hours only when it approves without a work sign-in", () => {
    expect(inviteLife(true, false)).toBe("48 hours");
    expect(inviteLife(true, true)).toBe("7 days");
    expect(inviteLife(false, false)).toBe("7 days");
  });

  it.each([
    ["a@b", true],
    ["ab", false],
    ["a@b@c", false],
    ["@b", false],
    ["a@", false],
    ["a b@c", false],
    ["a\u0007@c", false],
    [`${"x".repeat(250)}@b.cd`, false],
  ])("work sign-in %s", (upn, ok) => {
    expect(validWorkSignIn(upn)).toBe(ok);
  });

  it("is an SSO org with exactly one provider", () => {
    expect(ssoOrg([])).toBe(false);
    expect(ssoOrg([{ issuer: "i", client_id: "c" }, { issuer: "i", client_id: "c" }])).toBe(true);
    expect(ssoOrg([{ issuer: "i", client_id: "c" }, { issuer: "j", client_id: "c" }])).toBe(false);
  });

  it.each([
    [7 * 86_400_000, "7 days"],
    [49 * 3_600_000 + 1, "2 days"],
    [48 * 3_600_000, "48 hours"],
    [3_600_000, "1 hour"],
    [59 * 60_000, "59 minutes"],
    [60_000, "1 minute"],
  ])("good for %d ms: %s", (ms, want) => {
    expect(lifeWords(ms)).toBe(want);
  });

  it.each([
    ["orvane://invite?o=org_a&c=X", "", "orvane join 'orvane://invite?o=org_a&c=X'"],
    ["it's", "", "orvane join 'it''s'"],
    ["plain", "", "orvane join plain"],
    ["", "ABCD-EFGH", "orvane signup --invite ABCD-EFGH"],
  ])("join command for %s", (link, code, want) => {
    expect(joinCommand(link, code)).toBe(want);
  });
});

describe("people words", () => {
  it("finds the same name, case and spaces ignored", () => {
    const ps = toPeople({ people: [{ id: "a", name: "Lena Park" }, { id: "b", name: "lena  park" }, { id: "c", name: "Kit" }] });
    expect(sameNames(ps[0]!, ps).map((p) => p.id)).toEqual(["b"]);
    expect(sameNames(ps[2]!, ps)).toEqual([]);
  });

  it("reads a person's single role as a direct one", () => {
    expect(toPeople([{ id: "a", name: "A", role: "tech" }])[0]!.roles).toEqual([{ role: "tech", source: "direct" }]);
  });

  it.each([
    [["usr_hb_7k2q", "usr_tl_a91f"], { usr_hb_7k2q: "7k2q", usr_tl_a91f: "a91f" }],
    [["usr_hb_7k2q", "usr_hb_x7k2q"], { usr_hb_7k2q: "7k2q", usr_hb_x7k2q: "x7k2q" }],
    [["p-1234", "q-91234"], { "p-1234": "1234", "q-91234": "91234" }],
    [["ab"], { ab: "ab" }],
  ])("partner tags %j", (ids, want) => {
    expect(partnerTags(ids)).toEqual(want);
  });

  it.each([
    [[], ""],
    [["A"], "A"],
    [["A", "B"], "A and B"],
    [["A", "B", "C"], "A, B and C"],
  ])("joins %j", (names, want) => {
    expect(joinNames(names)).toBe(want);
  });

  it.each([
    [1, "1st"],
    [2, "2nd"],
    [3, "3rd"],
    [4, "4th"],
    [11, "11th"],
    [12, "12th"],
    [13, "13th"],
    [21, "21st"],
    [112, "112th"],
  ])("ordinal %d", (n, want) => {
    expect(ordinal(n)).toBe(want);
  });

  it("words a day", () => {
    const now = new Date(2026, 11, 15, 12, 0, 0).getTime();
    const at = (dd: number, h: number): string => new Date(2026, 11, dd, h, 0, 0).toISOString();
    expect(dayWords(at(15, 10), now)).toBe("2 h ago");
    expect(dayWords(at(15, 18), now)).toBe("today");
    expect(dayWords(at(14, 9), now)).toBe("yesterday");
    expect(dayWords(at(16, 9), now)).toBe("tomorrow");
    expect(dayWords(at(12, 9), now)).toBe("3 days ago");
    expect(dayWords(at(22, 9), now)).toBe("in 7 days");
  });
});

describe("approvals", () => {
  it("keeps the pending rows in time, with a subject in either form", () => {
    const now = Date.parse("2026-12-15T12:00:00Z");
    const rows = toApprovals(
      [
        { id: "a", kind: "tech-device", subject: { kid: "k" }, state: "pending", expires_at: "2026-12-16T00:00:00Z" },
        { id: "b", kind: "tech-device", subject: btoa(JSON.stringify({ kid: "k2" })), expires_at: "2026-12-16T00:00:00Z" },
        { id: "c", kind: "tech-device", subject: {}, state: "denied", expires_at: "2026-12-16T00:00:00Z" },
        { id: "d", kind: "tech-device", subject: {}, state: "pending", expires_at: "2026-12-15T00:00:00Z" },
      ],
      now,
    );
    expect(rows.map((r) => r.id)).toEqual(["a", "b"]);
    expect(rows[1]!.subject["kid"]).toBe("k2");
  });
});

describe("the Owner role's cards", () => {
  it.each([
    ["removing usr_dana's Owner role waits for another Owner (approval apr_01J9Z)", "apr_01J9Z"],
    ["waits (approval apr-7) and more words", "apr-7"],
    ["waits for another Owner (apr_01J9Z)", ""],
    ["(approval )", ""],
    ["", ""],
  ])("finds the approval in %j", (words, id) => {
    expect(approvalIdIn(words)).toBe(id);
  });

  it("words the wait and the last Owner", () => {
    expect(ownerWaitText("Dana Demo", "Demo Org", "apr_1")).toBe(
      "Removing Dana Demo\u2019s Owner role goes to Demo Org\u2019s other Owner to approve (apr_1).",
    );
    expect(ownerWaitText("Jess", "Acme Labs", "apr_2")).toBe("Removing Jess\u2019 Owner role goes to Acme Labs\u2019 other Owner to approve (apr_2).");
    expect(lastOwnerText("Demo Org")).toBe("You\u2019re Demo Org\u2019s only Owner, so the role stays. Invite another Owner first.");
  });

  it.each([
    ["usr_dana is the last Owner of Demo Org: the role stays; invite another Owner first", true],
    ["only an Owner removes an Owner role", false],
    ["", false],
  ])("knows a last-Owner refusal: %j", (words, want) => {
    expect(isLastOwnerRefusal(words)).toBe(want);
  });
});

describe("tabStep", () => {
  const tabs = [{ id: "people" }, { id: "invites" }, { id: "outside" }, { id: "tech", off: true }];
  it.each([
    ["people", "ArrowRight", "invites"],
    ["invites", "ArrowLeft", "people"],
    ["outside", "ArrowRight", "people"], // the greyed tab is stepped over, and the row wraps
    ["people", "ArrowLeft", "outside"],
    ["invites", "Home", "people"],
    ["people", "End", "outside"],
    ["people", "Home", null],
    ["outside", "End", null],
    ["people", "ArrowDown", null],
    ["people", "Enter", null],
  ])("from %s, %s goes to %s", (from, key, to) => {
    expect(tabStep(tabs, from, key)).toBe(to);
  });
  it("has nowhere to go with one open tab", () => {
    expect(tabStep([{ id: "people" }, { id: "tech", off: true }], "people", "ArrowRight")).toBeNull();
  });
});

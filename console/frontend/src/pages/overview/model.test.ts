import { describe, expect, it } from "vitest";

import {
  type AgentDev,
  type Join,
  type OverviewRec,
  activeCodes,
  clientSteps,
  cnt,
  compareVersions,
  convergenceHead,
  hiddenOrgs,
  ignitionCommand,
  joinRows,
  lighthousesRow,
  needsYou,
  nodeConfig,
  noticeTitle,
  overviewCrumb,
  peopleOf,
  revokeLine,
  revokeSteps,
  setHidden,
  shareSteps,
  toGrantsLite,
  toOverview,
  updatesLine,
  versionLine,
} from "./model";

const ov = (needs: Partial<OverviewRec["needs"]>, conv: Record<string, unknown> = {}): OverviewRec =>
  toOverview({ needs, convergence: conv })!;

describe("counts from control", () => {
  it.each([
    [3, 3],
    [2.9, 2],
    [0, 0],
    [-1, 0],
    ["4", 0],
    [null, 0],
    [Number.NaN, 0],
    [Infinity, 0],
  ])("%s counts as %s", (v, want) => expect(cnt(v)).toBe(want));
});

describe("Needs you", () => {
  const base = { role: "owner", org: "Fleet Works", setup: "" as const, joins: [], owner: null };
  it.each([
    ["no offers", null],
    ["one offer", [{ id: "g1", partner: "org_h", partner_name: "Harbor" }]],
    [
      "three offers",
      [
        { id: "g1", partner: "org_h", partner_name: "Harbor" },
        { id: "g2", partner: "org_h", partner_name: "Harbor" },
        { id: "g3", partner: "org_k", partner_name: "Kiln" },
      ],
    ],
  ])("1 + 4 + 1 reads 6 waiting with %s", (_w, offers) => {
    const out = needsYou({
      ...base,
      offers,
      overview: ov({ device_approvals: 1, admin_device_requests: 3, tech_requests: 1, owner_approvals: 1 }),
      owner: [{ id: "a1", purpose: "org-retire" }],
    });
    expect(out.count).toBe("6 waiting");
    expect(out.rows.map((r) => r.kind)).toEqual(["devices", "requests", "owner", ...(offers ? ["offers"] : [])]);
  });

  it("counts the registration's own approval once, on the setup row", () => {
    const out = needsYou({
      ...base,
      setup: "pending",
      offers: [],
      overview: ov({ owner_approvals: 1 }),
      owner: [{ id: "r1", purpose: "registry:register" }],
    });
    expect(out.rows.map((r) => r.kind)).toEqual(["setup"]);
    expect(out.rows[0]!.title).toBe("Approve Fleet Works’ registration");
    expect(out.count).toBe("1 waiting");
    // With another Owner approval beside it, that one alone is the Owner row.
    const two = needsYou({
      ...base,
      setup: "pending",
      offers: [],
      overview: ov({ owner_approvals: 2 }),
      owner: [
        { id: "r1", purpose: "registry:register" },
        { id: "d1", purpose: "org-retire" },
      ],
    });
    expect(two.rows.map((r) => r.kind)).toEqual(["setup", "owner"]);
    expect(two.rows[1]!.title).toBe("1 Owner approval");
    expect(two.rows[1]!.sub).toBe("delete Fleet Works’ keys · you sign");
    expect(two.count).toBe("2 waiting");
  });

  it.each([
    ["unknown until org overview answers", { overview: null, role: "owner" }, "unknown"],
    ["nothing when no row shows", { overview: ov({}), role: "owner" }, "nothing"],
    ["nothing for a Viewer", { overview: ov({ device_approvals: 4 }), role: "viewer" }, "nothing"],
  ])("count: %s", (_w, v, want) => {
    expect(needsYou({ ...base, offers: [], ...v }).count).toBe(want);
  });

  it("words the requests apart and one sender's offers", () => {
    const out = needsYou({
      ...base,
      overview: ov({ admin_device_requests: 2, tech_requests: 1 }),
      offers: [{ id: "g1", partner: "org_h", partner_name: "Harbor" }],
    });
    expect(out.rows[0]).toMatchObject({ title: "3 approvals waiting", sub: "2 admin devices · 1 tech request" });
    expect(out.rows[1]).toMatchObject({ title: "1 offer to review", sub: "Harbor offers access · Sharing, Received" });
  });
});

describe("join rows and their revoke", () => {
  const now = Date.parse("2026-12-15T12:00:00Z");
  const join = (over: Partial<Join>): Join => ({
    id: "j",
    user: "usr_r",
    name: "Rhea Quint",
    computer: "rhea-laptop",
    role: "admin",
    invited_by: "usr_me",
    approved_device: true,
    removed: false,
    joined_at: "2026-12-15T09:00:00Z",
    tpm: true,
    admin: { kid: "kid_console123456", state: "approved" },
    tech: { kid: "kid_tunnel1234567", state: "pending" },
    ...over,
  });
  it.each([
    ["shown", {}, 1],
    ["removed", { removed: true }, 0],
    ["invite didn't approve it", { approved_device: false }, 0],
    ["both keys revoked", { admin: { kid: "k", state: "revoked" }, tech: { kid: "t", state: "revoked" } }, 0],
    ["one key still live", { admin: { kid: "k", state: "revoked" } }, 1],
  ])("%s", (_w, over, n) => expect(joinRows([join(over)], "usr_me", now)).toHaveLength(n));

  it("words a row", () => {
    const [mine] = joinRows([join({})], "usr_me", now);
    expect(mine!.title).toBe("Rhea Quint joined on rhea-laptop");
    expect(mine!.sub).toBe("key kid_cons · admin · your invite approved this computer · 3 h ago · TPM proven: yes");
    const [theirs] = joinRows([join({ invited_by: "usr_other", tpm: null, computer: "" })], "usr_me", now);
    expect(theirs!.title).toBe("Rhea Quint joined");
    expect(theirs!.sub).toBe("key kid_cons · admin · an invite approved this computer · 3 h ago");
  });

  it("revokes the tunnel key, then the console key, only while each is live", () => {
    const both = revokeSteps(join({}), true);
    expect(both.map((s) => `${s.noun} ${s.verb}`)).toEqual(["tech revoke", "admin-device revoke"]);
    expect(both[0]!.flags).toEqual([
      { name: "kid", value: "kid_tunnel1234567" },
      { name: "user", value: "usr_r" },
    ]);
    expect(revokeLine("Fleet Works", join({}), both)).toBe(
      "Fleet Works · Rhea Quint’s console key and tunnel key stop working; Rhea stays an admin",
    );
    const one = revokeSteps(join({ tech: { kid: "t", state: "revoked" } }), true);
    expect(revokeLine("Fleet Works", join({ role: "tech" }), one)).toBe(
      "Fleet Works · Rhea Quint’s console key stops working; Rhea stays a tech",
    );
  });
});

describe("the control plane panel", () => {
  it.each([
    [{ drifting: 2, converged: 3 }, "2 drifting"],
    [{ converged: 5 }, "converged"],
    [{ converged: 5, unknown: 1 }, "—"],
    [{ converged: 5, stragglers: 1 }, "—"],
    [{}, "—"],
  ])("%j heads %s", (conv, want) => expect(convergenceHead(ov({}, conv)).text).toBe(want));
  it("heads unknown without an overview", () => expect(convergenceHead(null).text).toBe("—"));

  it.each([
    [{ active: { lighthouse: 2 }, missing: ["fedlighthouse"] }, "2 of 3", "gold"],
    [{ active: { lighthouse: 2, fedlighthouse: 1 }, missing: [] }, "3 of 3", ""],
    [{ active: {}, missing: [] }, "0 of 0", "grey"],
    [{ active: { lighthouse: 1 }, missing: ["relay"] }, "1 of 1", ""],
  ])("lighthouses %j read %s", (plan, text, tone) => expect(lighthousesRow(plan)).toEqual({ text, tone }));
  it("reads — without a plan", () => expect(lighthousesRow(null).text).toBe("—"));

  it.each([
    [["CONVERGED", "DRIFT"], "drifting"],
    [["APPLY-FAILED", "DRIFT"], "failed"],
    [["CONVERGED", "NO-CONFIG"], "in step"],
    [["CONVERGED", "SOMETHING"], "unknown"],
    [[], "unknown"],
  ])("verdicts %j make %s", (states, want) => {
    expect(nodeConfig("n1", states.map((state, i) => ({ device: "n1", doc: `d${i}`, state })))).toBe(want);
  });
  it("has no Config without a report", () => expect(nodeConfig("n1", null)).toBe("—"));
});

describe("the agent panel", () => {
  const dev = (version: string, ring = "", kind = "endpoint", status = "active"): AgentDev => ({ kind, status, version, ring });
  it.each([
    ["2.0.10", "2.0.9", 1],
    ["2.0.9", "2.0.10", -1],
    ["1.10", "1.9.9", 1],
    ["2.0.0", "2.0", 1],
    ["2.0.0-rc1", "2.0.0-beta", 1],
    ["1.4.2", "1.4.2", 0],
  ])("%s against %s", (a, b, want) => expect(compareVersions(a, b)).toBe(want));

  it("breaks a tie to the higher version, numbers as numbers", () => {
    expect(versionLine([dev("2.0.9"), dev("2.0.10")]).text).toBe("2.0.10 · 1 of 2 · 1 on another version");
    expect(versionLine([dev("2.0.10"), dev("2.0.9"), dev("2.0.9"), dev("2.0.10")]).text).toBe(
      "2.0.10 · 2 of 4 · 2 on other versions",
    );
  });
  it.each([
    ["no devices", [], "No devices yet", ""],
    ["none reported", [dev("")], "Not reported yet", "1 device hasn't reported a version yet."],
    ["infrastructure left out", [dev("9.9", "", "gateway"), dev("1.0")], "1.0 · 1 of 1", ""],
    ["suspended left out", [dev("9.9", "", "endpoint", "suspended"), dev("1.0"), dev("")], "1.0 · 1 of 1", "1 device hasn't reported a version yet."],
  ])("%s", (_w, devs, text, tip) => expect(versionLine(devs)).toEqual({ text, tip }));

  it("says Default or Custom with the rings and live pins", () => {
    const now = Date.parse("2026-12-15T00:00:00Z");
    expect(updatesLine("default", [dev("1")], [], now).text).toBe("Default · main");
    const pin = { component: "agent", version: "1.4.1", ring: "late", expires_at: "2026-12-25T00:00:00Z" };
    const old = { ...pin, expires_at: "2026-12-01T00:00:00Z" };
    expect(updatesLine("early", [dev("1")], [old], now).text).toBe("Default · early");
    const u = updatesLine("default", [dev("1", "canary")], [pin], now);
    expect(u.text).toBe("Custom");
    expect(u.tip).toBe(
      "Not every device is on the org's ring: 1 device on its own ring (canary) · 1 pin (agent 1.4.1 on late until 2026-12-25).",
    );
  });
});

describe("At a glance and the notices", () => {
  it("counts device and fleet codes not revoked, not used up, not expired", () => {
    const now = Date.parse("2026-12-15T00:00:00Z");
    const later = "2026-12-20T00:00:00Z";
    const codes = [
      { kind: "device", cap: 1, uses: 0, revoked: false, expires_at: later },
      { kind: "fleet", cap: 50, uses: 12, revoked: false, expires_at: later },
      { kind: "device", cap: 1, uses: 1, revoked: false, expires_at: later },
      { kind: "fleet", cap: 10, uses: 2, revoked: true, expires_at: later },
      { kind: "device", cap: 1, uses: 0, revoked: false, expires_at: "2026-12-14T00:00:00Z" },
      { kind: "invite", cap: 1, uses: 0, revoked: false, expires_at: later },
    ];
    expect(activeCodes(codes, now)).toBe(2);
  });

  it.each([
    ["gateway", "hq", "orvane edge ignition --org org_f --kind gateway --name <gateway-name> --site hq --image <orvane-gateway-image@sha256:...> --control_url <control-url> --nat64_image <orvane-nat64-image@sha256:...>"],
    ["gateway", "", "orvane edge ignition --org org_f --kind gateway --name <gateway-name> --site <site> --image <orvane-gateway-image@sha256:...> --control_url <control-url> --nat64_image <orvane-nat64-image@sha256:...>"],
    ["relay", "", "orvane edge ignition --org org_f --kind relay --name <relay-name> --image <orvane-gateway-image@sha256:...> --control_url <control-url>"],
  ] as const)("the %s command (site %j)", (kind, site, want) => expect(ignitionCommand("org_f", kind, site)).toBe(want));

  it.each([
    ["gateway", "hq", "Add a gateway at hq"],
    ["gateway", "", "Add a gateway"],
    ["relay", "hq", "Add a site relay"],
  ] as const)("titles the %s notice opened from site %j", (kind, site, want) => expect(noticeTitle(kind, site)).toBe(want));

  it.each([
    ["the home org by handle", "fleet", ["fleet", "org_fleet", "fleet"], "Fleet Works \u00b7 home org"],
    ["the home org by id", "org_fleet", ["fleet", "org_fleet", "fleet"], "Fleet Works \u00b7 home org"],
    ["another org", "demo", ["fleet", "org_fleet", "fleet"], "Fleet Works"],
    ["no home org known", "", ["", undefined, ""], "Fleet Works"],
    ["before me show", "fleet", [undefined, undefined, "acme"], "Fleet Works"],
  ] as const)("crumbs %s", (_, home, ids, want) => expect(overviewCrumb("Fleet Works", home, [...ids])).toBe(want));

  it("hides Get started per org, in storage or in memory", () => {
    const m = new Map<string, string>();
    const store = { getItem: (k: string) => m.get(k) ?? null, setItem: (k: string, v: string) => void m.set(k, v) };
    setHidden(store, [], "org_a", true);
    expect(hiddenOrgs(store, [])).toEqual(["org_a"]);
    expect(JSON.parse(m.get("orvane.console.getstarted.hidden")!)).toEqual(["org_a"]);
    setHidden(store, [], "org_a", false);
    expect(hiddenOrgs(store, [])).toEqual([]);
    const mem = setHidden(null, [], "org_b", true);
    expect(hiddenOrgs(null, mem)).toEqual(["org_b"]);
  });
});

describe("peopleOf", () => {
  it.each([
    ["the people beside the rules", { people: [{ id: "u1" }], rules: [{ issuer: "x" }] }, [{ id: "u1" }]],
    ["a bare list", [{ id: "u2" }], [{ id: "u2" }]],
    ["no people in the record", { rules: [] }, null],
    ["not a record", "nobody", null],
  ])("%s", (_what, v, want) => {
    expect(peopleOf(v)).toEqual(want);
  });
});

describe("Get started's sharing tracks", () => {
  const grants = (...gs: Record<string, unknown>[]) => toGrantsLite(gs)!;
  const states = (steps: { done: boolean; button?: string }[] | null) => steps?.map((x) => `${x.done ? "done" : "to do"}${x.button ? ` ${x.button}` : ""}`);

  it("reads grants from either side's words", () => {
    expect(
      toGrantsLite([
        { role: "grantee", state: "offered", partner_picks: true, grantee_groups: [] },
        { direction: "received", state: "active", groups: ["lab"] },
        { role: "grantor", state: "active", partner_picks: 1 },
      ]),
    ).toEqual([
      { received: true, state: "offered", picks: true, picked: 0 },
      { received: true, state: "active", picks: false, picked: 1 },
      { received: false, state: "active", picks: true, picked: 0 },
    ]);
    expect(toGrantsLite(null)).toBeNull();
  });

  it.each([
    ["intake not read", undefined, grants(), null],
    ["grants not read", { mode: "off", allowed: 0 }, undefined, null],
    ["a new org", { mode: "off", allowed: 0 }, grants(), ["to do Allow an org", "to do Review", "to do", "to do"]],
    ["allowed with nobody on the list", { mode: "allowed", allowed: 0 }, grants(), ["to do Allow an org", "to do Review", "to do", "to do"]],
    [
      "an offer waiting that lets this org pick",
      { mode: "allowed", allowed: 1 },
      grants({ role: "grantee", state: "offered", partner_picks: true }),
      ["done Allow an org", "to do Review", "to do Pick a tag", "to do"],
    ],
    [
      "accepted with its own tags",
      { mode: "anyone", allowed: 0 },
      grants({ role: "grantee", state: "active", partner_picks: true, grantee_groups: ["lab"] }),
      ["done Allow an org", "done Review", "done Pick a tag", "done"],
    ],
    [
      "only a grant this org gave",
      { mode: "anyone", allowed: 0 },
      grants({ role: "grantor", state: "active" }),
      ["done Allow an org", "to do Review", "to do", "to do"],
    ],
  ] as const)("Work with others: %s", (_, intake, g, want) => {
    expect(states(clientSteps(intake, g))).toEqual(want ?? undefined);
  });

  const tags = [
    { name: "lab", built_in: false },
    { name: "all", built_in: true },
  ];
  it.each([
    ["tags not read", null, new Set(["dmz"]), [], grants(), null],
    ["nothing yet", tags, new Set(["dmz"]), [{ zone: "default", groups: ["all"] }], grants(), ["to do Add a tag", "to do Move a device", "to do Offer access", "to do"]],
    ["tagged in a zone not shared", tags, new Set(["dmz"]), [{ zone: "default", groups: ["lab"] }], grants(), ["done Add a tag", "to do Move a device", "to do Offer access", "to do"]],
    [
      "tagged, shareable, offered",
      tags,
      new Set(["dmz"]),
      [{ zone: "dmz", groups: ["lab"] }],
      grants({ role: "grantor", state: "offered" }),
      ["done Add a tag", "done Move a device", "done Offer access", "to do"],
    ],
    [
      "accepted by the partner",
      tags,
      new Set(["dmz"]),
      [{ zone: "dmz", groups: ["lab"] }],
      grants({ role: "grantor", state: "active" }),
      ["done Add a tag", "done Move a device", "done Offer access", "done"],
    ],
    ["a received grant doesn't count as offered", tags, new Set(["dmz"]), [{ zone: "dmz", groups: ["lab"] }], grants({ role: "grantee", state: "active" }), ["done Add a tag", "done Move a device", "to do Offer access", "to do"]],
  ] as const)("Share with others: %s", (_, t, zones, devs, g, want) => {
    expect(states(shareSteps(t === null ? null : [...t], zones, devs.map((d) => ({ zone: d.zone, groups: [...d.groups] })), g))).toEqual(want ?? undefined);
  });
});

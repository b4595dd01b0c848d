import { describe, expect, it } from "vitest";

import { type RowFacts, flatRows, keepHighlight, listedOrgs, moveHighlight, notVerified, rowLine, stillListed, switcherSections } from "./orgrows";
import type { SavedProfile } from "../signin/rules";

const ME = {
  home_org: "fleet",
  orgs: [
    { org: "org_fleet", handle: "fleet", name: "Fleet Works", role: "owner", registry_state: "unregistered", named_by_owner: true },
    { org: "org_larch", handle: "larch", name: "Larch & Lime", role: "tech", registry_state: "registered", named_by_owner: false },
    { org: "org_kestrel", handle: "kestrel", name: "Kestrel Labs", role: "admin", registry_state: "unregistered" },
    { org: "org_moor", handle: "moorland", name: "", role: "viewer", registry_state: "unregistered" },
    { org: "org_norole", handle: "norole", name: "No Role" },
  ],
  others: [
    { org: "org_nettle", handle: "nettle", name: "Nettle Studio", role: "admin", need: "passkey" },
    { org: "org_quarry", handle: "quarry", name: "Quarry Health", role: "tech", need: "sso" },
  ],
};

const saved = (file: string, org: string, current = false, api = "https://c.example"): SavedProfile => ({
  file,
  org,
  api,
  host: new URL(api).host,
  aud: "ctl",
  signed_in: true,
  current,
  used: "",
  name: "",
});

function facts(over: Partial<RowFacts> = {}): RowFacts {
  return {
    me: ME,
    org: "fleet",
    saved: [saved("fleet.json", "fleet", true), saved("kestrel.json", "kestrel"), saved("acme.json", "acme"), saved("other.json", "fleet", false, "https://d.example")],
    deleting: (id) => id === "org_kestrel",
    q: "",
    registryDomain: "orvane.net",
    ...over,
  };
}

describe("the switcher's rows", () => {
  it("lists the home org, the orgs worked in by name, then New orgs, other sign-ins and the foot", () => {
    const s = switcherSections(facts());
    expect(s.map((x) => x.heading)).toEqual(["Your home org", "Orgs you work in", "Your other sign-ins", ""]);
    expect(s[0]!.rows.map((r) => [r.name, r.kind, r.badge.mark, r.here])).toEqual([["Fleet Works", "home", true, true]]);
    expect(s[1]!.rows.map((r) => [r.name, r.mark, r.role, r.badge.colour])).toEqual([
      ["Kestrel Labs", "being deleted", "Admin", "forest"],
      ["Larch & Lime", "", "Tech", "loch"],
      ["moorland", "", "Viewer", "gold"],
      ["Nettle Studio", "New", "Admin", "plum"],
    ]);
    // Quarry opens only with SSO; an org without a role isn't one to work in.
    expect(flatRows(s).some((r) => r.name === "Quarry Health" || r.name === "No Role")).toBe(false);
    // The sign-in in use and its orgs on the same controller aren't other sign-ins.
    expect(s[2]!.rows.map((r) => r.file)).toEqual(["acme.json", "other.json"]);
    expect(s[3]!.rows.map((r) => r.kind)).toEqual(["create", "add"]);
  });

  it.each([
    ["k", "2 matches", ["Fleet Works", "Kestrel Labs"]],
    ["studio", "1 match", ["Nettle Studio"]],
    ["LARCH", "1 match", ["Larch & Lime"]],
    ["  works ", "1 match", ["Fleet Works"]],
    ["zzz", "0 matches", []],
  ])("typing %j filters by name", (q, heading, rows) => {
    const s = switcherSections(facts({ q }));
    expect(s.map((x) => x.heading)).toEqual([heading]);
    expect(s[0]!.rows.map((r) => r.name)).toEqual(rows);
    for (const r of s[0]!.rows) expect(r.name.slice(...r.hit!).toLowerCase()).toBe(q.trim().toLowerCase());
  });

  it.each([
    ["registered, named by the registry", { name: "A", registry_state: "registered", named_by_owner: false }, false],
    ["registered, named by its owner", { name: "A", registry_state: "registered", named_by_owner: true }, true],
    ["not registered", { name: "A", registry_state: "unregistered" }, true],
    ["no display name", { handle: "a", registry_state: "unregistered" }, false],
  ])("not verified: %s", (_w, e, want) => {
    expect(notVerified(e)).toBe(want);
  });

  it.each([
    [{ handle: "larch", registry_state: "registered" }, "larch.orvane.net"],
    [{ handle: "fleet", registry_state: "pending" }, "fleet · not registered"],
    [{ handle: "fleet" }, "fleet"],
    [{ org: "org_x" }, "org_x"],
  ])("the second line of %j", (e, want) => {
    expect(rowLine(e, "orvane.net")).toBe(want);
  });
});

describe("the highlight", () => {
  const before = flatRows(switcherSections(facts()));
  it("stays on its row when the list is redrawn", () => {
    const hi = before.findIndex((r) => r.name === "Larch & Lime");
    const fewer = { ...ME, orgs: ME.orgs.filter((o) => o.handle !== "kestrel") };
    const after = flatRows(switcherSections(facts({ me: fewer })));
    expect(after[keepHighlight(before, hi, after)]!.name).toBe("Larch & Lime");
  });
  it("stays in range when its row went", () => {
    const after = before.slice(0, 2);
    expect(keepHighlight(before, 5, after)).toBe(1);
  });
  it.each([
    [0, -1, 0],
    [0, 1, 1],
    [7, 1, 7],
  ])("from %d by %d", (hi, by, want) => {
    expect(moveHighlight(hi, by, 8)).toBe(want);
  });
});

describe("the orgs me show lists", () => {
  it("counts open and not-yet-open orgs, but switches only to open ones", () => {
    expect(listedOrgs(ME)).toContain("org_nettle");
    expect(stillListed(ME, "org_larch")).toBe(true);
    expect(stillListed(ME, "org_nettle")).toBe(false);
    expect(stillListed(ME, "org_gone")).toBe(false);
  });
});

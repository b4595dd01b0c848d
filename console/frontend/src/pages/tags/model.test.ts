import { describe, expect, it } from "vitest";

import { toTags } from "../../frame/tags";
import { badge, deleteWould, shareableZones, editDistance, fold, meter, nameError, nearMiss, tagEffect, sharesByTag, usedBy } from "./model";

const tags = toTags({
  groups: [{ name: "web-srv" }, { name: "db" }, { name: "all", built_in: true }, { name: "hidden", listed: false }],
});

describe("the name rule", () => {
  it.each([
    ["a", ""],
    ["1a", "Lowercase, digits and dashes"],
    ["A", "Lowercase, digits and dashes"],
    ["a".repeat(33), "Lowercase, digits and dashes"],
    ["a".repeat(32), ""],
    ["web_srv", "Lowercase, digits and dashes"],
    ["", "a name is required"],
    ["   ", "a name is required"],
  ])("%j → %j", (name, err) => expect(nameError(name)).toBe(err));
});

describe("the near-miss fold", () => {
  it.each([
    ["web_srv", ""], // the fold makes it equal to web-srv: no near-miss
    ["web-srv", ""], // the same name is no near-miss either
    ["web-srvs", "web-srv"],
    ["web-sr", "web-srv"],
    ["web-sro", "web-srv"],
    ["WEB_SRVS", "web-srv"],
    ["dc", "db"],
    ["al", ""], // built-in tags aren't listed custom tags
    ["hidde", ""], // nor unlisted ones
    ["web-s", ""], // two edits
  ])("%j → %j", (typed, near) => expect(nearMiss(typed, tags)).toBe(near));

  it.each([
    ["kitten", "sitting", 3],
    ["", "ab", 2],
    ["ab", "ab", 0],
  ])("distance %s %s", (a, b, n) => expect(editDistance(a, b)).toBe(n));

  it("folds case and underscores", () => expect(fold("Web_Srv")).toBe("web-srv"));
});

describe("a row's badge and uses", () => {
  const [t] = toTags([{ name: "x" }]);
  it.each([
    [{ built_in: true, grants_served: 1 }, "Built in"],
    [{ grants_served: 1, techs_may_apply: true }, "Shared"],
    [{ egress: 1 }, "Admins"],
    [{ grants_received: 2 }, "Admins"],
    [{ techs_may_apply: true }, "Techs"],
    [{}, ""],
  ])("%j → %s", (extra, word) => expect(badge({ ...t!, ...extra })).toBe(word));

  it.each([
    [{}, [], "—"],
    [{ rules_from: 1 }, [], "1 rule"],
    [{ rules_from: 1, rules_to: 2, codes: 1 }, [], "3 rules, 1 join code"],
    [{ grants_served: 2 }, ["Acme", "Bolt"], "Acme, Bolt"],
    [{ grants_served: 2 }, [], "2 shares"],
    [{ grants_received: 1, egress: 1 }, [], "1 received share, egress"],
  ] as [Record<string, number>, string[], string][])("%j %j → %s", (extra, partners, words) =>
    expect(usedBy({ ...t!, ...extra }, partners)).toBe(words),
  );
});

describe("the panel's meter", () => {
  it.each([
    [[], { carry: 0, of: 0, pct: 0 }],
    [[true, false, false], { carry: 1, of: 3, pct: 33 }],
    [[true, true], { carry: 2, of: 2, pct: 100 }],
  ] as [boolean[], object][])("%j", (carries, want) =>
    expect(meter(carries.map((c, i) => ({ id: `d${i}`, name: "", zone: "", carries: c })))).toEqual(want),
  );
});

describe("dry runs", () => {
  it.each([
    [{ devices: ["a", "b"] }, ["a", "b"]],
    [{ devices: [] }, []],
    [{ delete: "x" }, null],
    ["delete x", null],
  ])("delete %j", (would, want) => expect(deleteWould(would)).toEqual(want));

  it("tagging lists each rule that opens or closes, then when it applies", () => {
    expect(tagEffect({ changed: ["a"], opens: ["r-1"], closes: ["r-2"] }, "add")?.lines).toEqual([
      "Opens rule r-1 to them",
      "Closes rule r-2 to them",
      "Applies at each device\u2019s next check-in",
    ]);
    expect(tagEffect({ changed: ["a"], opens: [], closes: [] }, "remove")?.lines).toEqual(["Stops working as each device updates"]);
    expect(tagEffect({ changed: [], opens: ["r-1"] }, "add")).toEqual({ changed: [], lines: [] });
    expect(tagEffect({ opens: [] }, "add")).toBeNull();
  });
});

describe("shareable zones", () => {
  it.each([
    [{ zones: [{ name: "dmz", shareable: true }, { name: "default", shareable: false }, { name: "lab" }] }, ["dmz"]],
    [[{ name: "dmz", shareable: true }], ["dmz"]],
    [{ zones: "dmz" }, []],
    [null, []],
  ])("%j", (v, want) => expect([...shareableZones(v)]).toEqual(want));
});

describe("shares by tag", () => {
  const grant = (over: Record<string, unknown>) => ({
    id: "g",
    role: "grantor",
    state: "active",
    peer: { display_name: "Northwind Traders", handle: "northwind" },
    resources: { groups: ["erp"] },
    ports: [
      { port: "443", proto: "tcp" },
      { port: "8000-8010", proto: "udp" },
    ],
    ...over,
  });
  it.each([
    ["a live share given lists its partner and ports", [grant({})], { erp: [{ partner: "Northwind Traders", ports: "443/tcp, 8000-8010/udp" }] }],
    ["an offer not yet accepted counts", [grant({ state: "offered" })], { erp: [{ partner: "Northwind Traders", ports: "443/tcp, 8000-8010/udp" }] }],
    ["a revoked share is gone", [grant({ state: "revoked" })], {}],
    ["a share received is not this org's tag", [grant({ role: "grantee" })], {}],
    ["no display name: the handle", [grant({ peer: { handle: "northwind" }, ports: [] })], { erp: [{ partner: "northwind", ports: "" }] }],
    [
      "two partners on one tag",
      [grant({}), grant({ id: "h", peer: { handle: "harbor" }, ports: [{ port: "22", proto: "tcp" }] })],
      { erp: [{ partner: "Northwind Traders", ports: "443/tcp, 8000-8010/udp" }, { partner: "harbor", ports: "22/tcp" }] },
    ],
  ])("%s", (_, grants, want) => {
    const { partners, sharedWith } = sharesByTag({ grants });
    expect(Object.fromEntries(sharedWith)).toEqual(want);
    expect(Object.fromEntries(partners)).toEqual(Object.fromEntries(Object.entries(want).map(([t, xs]) => [t, xs.map((x) => x.partner)])));
  });
});

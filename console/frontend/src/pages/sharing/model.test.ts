import { describe, expect, it } from "vitest";

import {
  type Grant,
  acceptItem,
  deliveryWords,
  denyLine,
  denyTitle,
  effectLine,
  expiresText,
  givenOf,
  handleLine,
  intakeLine,
  nameMarks,
  offerError,
  peopleLines,
  receivedCount,
  receivedOf,
  resourcesLine,
  revokeLine,
  revokeTitle,
  stateWord,
  toGrant,
  toGrants,
  toRules,
  ttlFlag,
  usesOf,
} from "./model";

function grant(over: Record<string, unknown> = {}): Grant {
  const g = toGrant({
    id: "grt_1",
    role: "grantor",
    grantor: "org_a",
    grantee: "org_b",
    state: "active",
    peer: { org: "org_b", display_name: "Beta Works", handle: "beta", fqdn: "beta.orvane.net", verified: true, named_by_owner: true },
    resources: { groups: ["web"] },
    ports: [
      { port: "443", proto: "tcp" },
      { port: "8000-8010", proto: "udp" },
    ],
    partner_picks: true,
    ...over,
  });
  if (!g) throw new Error("not a grant");
  return g;
}

describe("the partner's name", () => {
  it.each([
    // display name, handle, fqdn, verified → name, handle line, "not verified", ticked
    ["Beta Works", "beta", "beta.orvane.net", true, "Beta Works", "beta.orvane.net", true, true],
    ["Beta Works", "beta", "", false, "Beta Works", "beta", true, false],
    ["", "beta", "beta.orvane.net", true, "beta", "beta.orvane.net", false, true],
    ["", "", "", false, "org_b", "", false, false],
  ])("%s / %s / %s verified %s", (display, handle, fqdn, verified, name, line, nv, ticked) => {
    const g = grant({ peer: { org: "org_b", display_name: display, handle, fqdn, verified, named_by_owner: display !== "" } });
    expect(nameMarks(g.peer)).toEqual({ name, notVerified: nv, ticked });
    expect(handleLine(g.peer)).toBe(line);
  });

  it("reads resources sent as base64 of their JSON", () => {
    const g = grant({ resources: btoa(JSON.stringify({ groups: ["erp"], devices: ["dev_1"] })) });
    expect(g.resources).toEqual({ groups: ["erp"], devices: ["dev_1"], nat: [] });
    expect(resourcesLine(g, new Map([["dev_1", "erp-1"]]))).toBe("erp-1, group erp · 443/tcp, 8000-8010/udp");
  });
});

describe("grant states and what is listed", () => {
  it.each([
    ["grantor", "offered", "Offered", "given"],
    ["grantor", "accepted", "Active", "given"],
    ["grantor", "active", "Active", "given"],
    ["grantor", "revoked", "", "nowhere"],
    ["grantor", "expired", "", "nowhere"],
    ["grantee", "offered", "Offered", "received"],
    ["grantee", "active", "Active", "received"],
    ["grantee", "denied", "", "nowhere"],
  ])("%s %s reads %s and is listed %s", (role, state, word, where) => {
    const g = grant({ role, state });
    expect(stateWord(state)).toBe(word);
    const listed = givenOf([g]).length > 0 ? "given" : receivedOf([g]).length > 0 ? "received" : "nowhere";
    expect(listed).toBe(where);
  });

  it("counts Received by grant pending, else by the offers listed", () => {
    const list = toGrants([
      { ...grant({ role: "grantee", state: "offered" }), id: "a" },
      { ...grant({ role: "grantee", state: "active" }), id: "b" },
      { id: "c", role: "grantee", state: "offered" },
    ]);
    expect(receivedCount(list, null)).toBe(2);
    expect(receivedCount(list, 5)).toBe(5);
    expect(toGrants({ grants: [{ id: "x" }] }).map((g) => g.id)).toEqual(["x"]);
  });

  it.each([
    ["an offer", { state: "offered" }, "", false],
    ["picked here", { use_groups: ["ops", "web"] }, "ops, web", false],
    ["nobody picked", { use_groups: [] }, "Nobody yet", true],
    ["named by the partner", { partner_picks: false, grantee_groups: ["finance"], use_groups: ["ops"] }, "finance", false],
  ])("who here uses %s", (_w, over, text, nobody) => {
    expect(usesOf(grant({ role: "grantee", ...over }))).toEqual({ text, nobody });
  });

  it.each([
    ["delivered", "Delivered", ""],
    ["pending", "Pending", "The partner didn\u2019t answer. The offer is kept here and sent again each day."],
    [
      "refused: Beta Works doesn't accept offers from you (beta takes offers only from the orgs it allows)",
      "Refused",
      "The partner doesn\u2019t accept offers from this org. Ask them to allow you; the offer is sent again each day.",
    ],
    ["refused: beta is being deleted", "Refused", "beta is being deleted"],
  ])("delivery %s", (delivery, word, tip) => {
    expect(deliveryWords(delivery)).toEqual({ word, tip });
  });

  it("words ends", () => {
    expect(expiresText("")).toBe("no end");
    expect(expiresText("2027-01-15T12:00:00Z")).toBe("until 15 Jan 2027");
  });
});

describe("Offer access", () => {
  const shareable = new Set(["servers"]);
  const inside = { id: "d1", name: "web-1", zone: "servers" };
  it.each([
    ["", "", "", null, "the partner org is required"],
    ["beta", "", "", null, "a tag is required"],
    ["beta", "web", " ", null, "the ports are required"],
    ["beta", "web", "443", null, "reading the tag\u2019s devices"],
    ["beta", "web", "443", [inside], ""],
    ["beta", "web", "443", [inside, { id: "d2", name: "desk-1", zone: "default" }], "desk-1 isn\u2019t in a shareable zone"],
    [
      "beta",
      "web",
      "443",
      [{ id: "d2", name: "desk-1", zone: "default" }, { id: "d3", name: "desk-2", zone: "guests" }],
      "desk-1, desk-2 aren\u2019t in a shareable zone",
    ],
  ])("to %j tag %j ports %j", (to, tag, ports, devs, want) => {
    expect(offerError(to, tag, ports, devs, shareable)).toBe(want);
  });

  it("sends no --ttl for No end", () => {
    expect(ttlFlag("none")).toBeNull();
    expect(ttlFlag("7d")).toBe("7d");
    expect(ttlFlag("30d")).toBe("30d");
  });
});

describe("the cards and lines", () => {
  it("words Accept, Revoke and Deny", () => {
    const g = grant({ role: "grantee", state: "offered" });
    expect(effectLine(3, ["ops"])).toBe("3 devices tagged ops");
    expect(effectLine(1, ["ops", "web"])).toBe("1 device tagged ops, web");
    expect(effectLine(null, [])).toBe("Nobody uses it until you pick a tag");
    expect(acceptItem(g, [])).toBe("Beta Works, web");
    expect(acceptItem(g, ["ops"])).toBe("Beta Works, web for ops");
    expect(revokeTitle(g)).toBe("Revoke Beta Works\u2019 access");
    expect(revokeTitle(grant({ peer: { display_name: "Acme" } }))).toBe("Revoke Acme\u2019s access");
    expect(revokeLine(g)).toBe("group web on 443/tcp, 8000-8010/udp; it stops on their next check-in.");
    expect(denyTitle(g)).toBe("Deny Beta Works\u2019 offer");
    expect(denyLine(g)).toBe("the offer is removed here; Beta Works isn\u2019t told.");
  });

  it("names the orgs intake takes offers from", () => {
    const list = [grant({ peer: { org: "org_n", display_name: "Northwind Traders", handle: "northwind" } })];
    const allowed = [
      { org: "org_n", handle: "northwind" },
      { org: "org_b", handle: "beta" },
      { org: "org_c", handle: "cirrus" },
    ];
    expect(intakeLine("allowed", allowed, list, "Fleet Works")).toBe("Northwind Traders, beta and cirrus can send Fleet Works offers");
    expect(intakeLine("allowed", allowed.slice(1, 2), list, "Fleet Works")).toBe("beta can send Fleet Works offers");
    expect(intakeLine("anyone", allowed, list, "Fleet Works")).toBe("");
    expect(intakeLine("allowed", [], list, "Fleet Works")).toBe("");
  });

  it("draws People access one line per issuer binding people now, roles highest first", () => {
    const rules = toRules({
      rules: [
        { id: "r1", issuer: "https://login.harbor.example/v2", client_id: "c", role: "tech", outside_people: 2 },
        { id: "r2", issuer: "https://login.harbor.example/v2", client_id: "c", role: "admin", outside_people: 1 },
        { id: "r3", issuer: "https://login.microsoftonline.com/t/v2.0", client_id: "d", role: "viewer", outside_people: 0 },
      ],
    });
    const lines = peopleLines(rules);
    expect(lines).toHaveLength(1);
    expect(lines[0]).toMatchObject({ org: "login.harbor.example", roles: ["Admin", "Tech"], through: "their login.harbor.example sign-in", ticked: false });
  });
});

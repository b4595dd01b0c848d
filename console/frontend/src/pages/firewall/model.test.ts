import { describe, expect, it } from "vitest";

import {
  type FwRule,
  type FwZone,
  blankZoneForm,
  heldWords,
  inSeg,
  intoChoices,
  moveLead,
  portsError,
  profileFormError,
  profileSummary,
  profilesFoot,
  reachWords,
  removeError,
  removeSummary,
  ruleFlags,
  ruleLine,
  ruleSummary,
  settingRows,
  swatches,
  toFwProfiles,
  toFwZones,
  toRules,
  whoReaches,
  zoneAddFlags,
  zoneFormError,
  zoneFormOf,
  zoneSetFlags,
  zoneSummary,
  zoneWords,
  zonesFoot,
} from "./model";

function zone(over: Partial<FwZone> = {}): FwZone {
  return {
    name: "lab",
    default: false,
    default_nat: false,
    colour: "zone.plum",
    takes_profiles: true,
    ping: true,
    techs_only: false,
    shareable: false,
    devices: 0,
    nat: 0,
    codes: 0,
    rules: 0,
    ...over,
  };
}

function rule(over: Partial<FwRule> = {}): FwRule {
  return {
    id: "rule_1",
    source: "admin",
    to_zone: "lab",
    from_groups: [],
    to_groups: [],
    to_kinds: [],
    ports: ["22"],
    proto: "tcp",
    created_by: "user:usr_dana",
    created_at: "2026-12-01T10:00:00Z",
    ...over,
  };
}

describe("ports", () => {
  it.each([
    ["22", ""],
    ["1-65535", ""],
    ["80, 443 ,8000-8010", ""],
    ["0-80", "port 0-80: use 1-65535 or lo-hi"],
    ["80-80", "port 80-80: use 1-65535 or lo-hi"],
    ["65536", "port 65536: use 1-65535 or lo-hi"],
    ["080", "port 080: use 1-65535 or lo-hi"],
    ["90-80", "port 90-80: use 1-65535 or lo-hi"],
    ["22, ssh", "port ssh: use 1-65535 or lo-hi"],
    ["1-2-3", "port 1-2-3: use 1-65535 or lo-hi"],
    ["", "the ports are required"],
    [" , ", "the ports are required"],
  ])("%j → %j", (text, want) => {
    expect(portsError(text)).toBe(want);
  });
});

describe("reach", () => {
  it.each([
    [{ techs_only: false, ping: true, takes_profiles: true }, "ping · profile ports"],
    [{ techs_only: false, ping: true, takes_profiles: false }, "ping"],
    [{ techs_only: false, ping: false, takes_profiles: true }, "profile ports"],
    [{ techs_only: false, ping: false, takes_profiles: false }, "nothing"],
    [{ techs_only: true, ping: true, takes_profiles: true }, "nothing"],
  ])("%j → %s", (z, want) => {
    expect(reachWords(z)).toBe(want);
  });

  it("a techs-only zone lets in nothing but techs, whatever its other settings", () => {
    const z = zone({ techs_only: true, ping: true, takes_profiles: true });
    expect(settingRows(z)).toEqual([{ from: "Techs", ports: "any", proto: "any" }]);
    const who = whoReaches(z, []);
    expect(who[0]).toEqual({ who: "The org\u2019s devices", what: "nothing", tone: "red" });
    expect(who.map((r) => r.who)).toEqual(["The org\u2019s devices", "Techs", "Everyone else"]);
  });

  it("lists the zone's own rows, then one row per From of its custom rules", () => {
    expect(settingRows(zone()).map((r) => `${r.from}|${r.ports}|${r.proto}`)).toEqual([
      "The org\u2019s devices|ping|icmp",
      "The org\u2019s devices|profile ports|any",
      "Techs|any|any",
    ]);
    const rules = [
      rule({ id: "a", from_groups: ["build"], ports: ["22"] }),
      rule({ id: "b", from_groups: ["build"], ports: ["8080-8089", "22"] }),
      rule({ id: "c", ports: ["443"] }),
      rule({ id: "d", to_zone: "other", ports: ["9"] }),
    ];
    expect(whoReaches(zone(), rules).map((r) => `${r.who}: ${r.what}`)).toEqual([
      "The org\u2019s devices: ping · profile ports",
      "Techs: any",
      "build: 22 · 8080-8089",
      "The org\u2019s devices: 443",
      "Everyone else: nothing",
    ]);
  });
});

describe("the zones list", () => {
  it("words a zone for the Filter and the chips", () => {
    const z = zone({ name: "servers", default: true, shareable: true, devices: 12 });
    expect(zoneWords(z, 2)).toEqual(["servers", "default", "shareable", "12", "some", "ping · profile ports", "by grant", "+2"]);
    expect(zoneWords(zone({ techs_only: true }), 0)).toEqual(["lab", "0", "nothing", "nothing", "never"]);
    expect(inSeg(z, "custom", 0)).toBe(false);
    expect(inSeg(z, "custom", 1)).toBe(true);
    expect(inSeg(z, "techs", 1)).toBe(false);
    expect(inSeg(z, "shareable", 0)).toBe(true);
  });
  it("counts zones in the foot with the default zone", () => {
    expect(zonesFoot([zone({ name: "a" }), zone({ name: "home", default: true })])).toBe("2 zones · new devices join home");
    expect(zonesFoot([zone({ name: "a" })])).toBe("1 zone");
  });
  it("reads zones, rules and profiles as control sends them", () => {
    const zs = toFwZones([{ name: "a", default: true, takes_profiles: true, devices: 3, nat: 1 }, { name: "" }, "x"]);
    expect(zs).toHaveLength(1);
    expect(zs[0]).toMatchObject({ name: "a", default: true, takes_profiles: true, ping: false, devices: 3, nat: 1, rules: 0 });
    expect(toRules([{ id: "r", to_zone: "a", ports: ["22", 80] }])[0]).toMatchObject({ ports: ["22", "80"], proto: "any", from_groups: [] });
    const ps = toFwProfiles([
      { name: "ssh", ports: ["22"] },
      { name: "mine", ports: btoa(JSON.stringify(["1-2"])), org_id: "org_x" },
    ]);
    expect(ps).toEqual([
      { name: "ssh", ports: ["22"], own: false },
      { name: "mine", ports: ["1-2"], own: true },
    ]);
  });
});

describe("Add and Edit zone", () => {
  const lab = zone({ name: "lab", colour: "zone.plum", takes_profiles: true, ping: true });
  it.each([
    ["no name", { name: " " }, null, 0, "a name is required"],
    ["no colour on Add", { name: "x", colour: "" }, null, 0, "a colour is required"],
    ["Add, all off", { name: "x" }, null, 0, ""],
    ["Add techs-only with ping", { name: "x", techs_only: true, ping: true }, null, 0,
      "a techs-only zone admits nothing but the org's techs: no ping, no profile ports, no partners"],
    ["Edit with no change", { ...zoneFormOf(lab) }, lab, 0, "nothing changed"],
    ["Edit ping off", { ...zoneFormOf(lab), ping: false }, lab, 0, ""],
    ["Edit profile ports off with carriers", { ...zoneFormOf(lab), takes_profiles: false }, lab, 2,
      "2 member(s) of zone lab carry profiles: the zone can't take ports while they do (clear them first)"],
    ["Edit techs-only on keeping ping", { ...zoneFormOf(lab), techs_only: true }, lab, 0, ""],
    ["Edit techs-only with shareable newly on", { ...zoneFormOf(lab), techs_only: true, shareable: true }, lab, 0,
      "a techs-only zone admits nothing but the org's techs: no ping, no profile ports, no partners"],
  ] as const)("%s", (_name, over, before, carriers, want) => {
    expect(zoneFormError({ ...blankZoneForm(), ...over }, before, carriers)).toBe(want);
  });

  it("sends only what changed on Edit", () => {
    expect(zoneSetFlags({ ...zoneFormOf(lab), ping: false }, lab)).toEqual([
      { name: "name", value: "lab" },
      { name: "ping", value: "false" },
    ]);
    expect(zoneSetFlags({ ...zoneFormOf(lab), name: "lab2", colour: "amber" }, lab)).toEqual([
      { name: "name", value: "lab" },
      { name: "rename", value: "lab2" },
      { name: "colour", value: "zone.amber" },
    ]);
    expect(zoneAddFlags({ ...blankZoneForm(), name: "x", ping: true })).toEqual([
      { name: "name", value: "x" },
      { name: "ping", value: "true" },
      { name: "colour", value: "zone.moss" },
    ]);
  });

  it.each([
    [{ name: "x", techs_only: true, ping: true }, "x · techs only · never shared"],
    [{ name: "x", takes_profiles: true, ping: true, shareable: true }, "x · profile ports · ping · shareable"],
    [{ name: "x" }, "x · never shared"],
  ])("summary %j", (over, want) => {
    expect(zoneSummary({ ...blankZoneForm(), ...over })).toBe(want);
  });

  it("shows a colour outside the six first", () => {
    expect(swatches("zone.moss")).toEqual(["moss", "plum", "resource", "spruce", "amber", "stone"]);
    expect(swatches("zone.rust")[0]).toBe("rust");
  });
});

describe("Remove a zone", () => {
  it.each([
    [{ devices: 2, nat: 1, codes: 0, rules: 0 }, "Its 2 devices and 1 NAT resource move to"],
    [{ devices: 1, nat: 0, codes: 0, rules: 0 }, "Its 1 device moves to"],
    [{ devices: 0, nat: 0, codes: 3, rules: 1 }, "Its 3 join codes and 1 rule move to"],
    [{ devices: 1, nat: 2, codes: 1, rules: 1 }, "Its 1 device, 2 NAT resources, 1 join code and 1 rule move to"],
  ])("%j", (h, want) => {
    expect(moveLead(h)).toBe(want);
  });
  it("words the summary and refuses with no other zone", () => {
    const h = { devices: 2, nat: 1, codes: 0, rules: 0 };
    expect(removeSummary("lab", h, "default")).toBe(
      "Remove lab and move its 2 devices and 1 NAT resource to default, where they take that zone\u2019s reach.",
    );
    expect(removeSummary("lab", { devices: 1, nat: 0, codes: 0, rules: 0 }, "x")).toContain("where it takes");
    expect(removeSummary("lab", { devices: 0, nat: 0, codes: 0, rules: 0 }, "")).toBe("Remove lab.");
    expect(removeError(h, [], "")).toBe("no other zone");
    expect(removeError({ devices: 0, nat: 0, codes: 0, rules: 0 }, [], "")).toBe("");
    expect(heldWords({ devices: 0, nat: 0, codes: 0, rules: 2 })).toBe("2 rules");
  });
});

describe("Add a custom rule", () => {
  it("words the summary, the card's line and the flags", () => {
    const f = { from: ["build", "ops"], into: "kind:server", ports: "22, 8080-8089", proto: "tcp" as const };
    expect(ruleSummary(f, "servers")).toBe("Let build, ops devices into servers on 22, 8080-8089/tcp.");
    expect(ruleSummary({ ...f, from: [], proto: "any" }, "servers")).toBe("Let the org\u2019s devices into servers on 22, 8080-8089.");
    expect(ruleLine([], "servers", ["53"], "udp")).toBe("the org\u2019s devices into servers on 53/udp.");
    expect(ruleFlags(f, "servers")).toEqual([
      { name: "from_groups", value: "build,ops" },
      { name: "to_zone", value: "servers" },
      { name: "to_kinds", value: "server" },
      { name: "ports", value: "22,8080-8089" },
      { name: "proto", value: "tcp" },
    ]);
    expect(ruleFlags({ from: [], into: "", ports: "22", proto: "any" }, "z").map((x) => x.name)).toEqual(["to_zone", "ports", "proto"]);
  });
  it("offers the zone's members' tags and kinds", () => {
    expect(intoChoices([{ groups: ["b", "a"], kind: "server" }, { groups: ["a"], kind: "endpoint" }]).map((c) => c.label)).toEqual([
      "every device",
      "group a",
      "group b",
      "kind endpoint",
      "kind server",
    ]);
  });
});

describe("port profiles", () => {
  const list = [
    { name: "ssh", ports: ["22"], own: false },
    { name: "backup", ports: ["873"], own: true },
  ];
  it.each([
    ["", "22", "a name is required"],
    ["ssh", "22", "a profile named ssh exists"],
    ["backup", "22", "a profile named backup exists"],
    ["web", "", "the ports are required"],
    ["web", "80,0-80", "port 0-80: use 1-65535 or lo-hi"],
    ["web", "1-65535", ""],
  ])("%j %j → %j", (name, ports, want) => {
    expect(profileFormError(name, ports, list)).toBe(want);
  });
  it("words the summary and the foot", () => {
    expect(profileSummary("web", "80, 443, 8000-8010")).toBe("web · 80, 443 and 8000-8010");
    expect(profileSummary("web", "")).toBe("web · no ports");
    expect(profilesFoot(list, "Acme")).toBe("2 profiles · 1 shipped, 1 Acme\u2019s own");
    expect(profilesFoot(list, "Fleet Works")).toBe("2 profiles · 1 shipped, 1 Fleet Works\u2019 own");
  });
});

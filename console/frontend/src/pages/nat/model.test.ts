import { describe, expect, it } from "vitest";

import {
  type Facts,
  type NatForm,
  type NatRes,
  addError,
  addFlags,
  addHold,
  addSummary,
  editError,
  editFlags,
  guessIcon,
  natAddress,
  natFoot,
  natIcon,
  natWords,
  profilesFlags,
  toFront,
  toNatList,
  zoneColour,
} from "./model";

const HQ = { id: "site_hq", slug: "hq", lan_cidrs: ["10.10.0.0/16"], nat_slice: "100.64.10.0/24", nat64_prefix: "fd7a:1:2:64:1::" };
const LAB = { id: "site_lab", slug: "lab", lan_cidrs: ["192.168.50.0/24"], nat_slice: "", nat64_prefix: "" };
const ZONES = [
  { name: "default", default_nat: false, colour: "zone.moss", takes_profiles: true },
  { name: "servers", default_nat: true, colour: "zone.spruce", takes_profiles: true },
];
const facts = (o: Partial<Facts> = {}): Facts => ({ sites: [HQ, LAB], gateways: 2, org: { v4_prefix: "100.100.1.0/24" }, dns: "acme.orvane.net", zones: ZONES, ...o });
const form = (o: Partial<NatForm> = {}): NatForm => ({
  site: "hq", lan: "10.10.1.10", v4: false, name: "nas", icon: "", zone: "servers", profiles: [], front: false, port: "", scheme: "https", ...o,
});
const RES: NatRes = {
  id: "nat_1", name: "printer", lan_ip: "10.10.1.20", nat_ip: "fd7a::a0a:114", v4: false, site: "hq", site_id: "site_hq",
  zone: "servers", profiles: ["printing"], https: { port: 8443, scheme: "https" }, icon: "",
};

describe("the computed address", () => {
  it.each([
    ["fd7a:1:2:64:1::", "192.168.1.10", "fd7a:1:2:64:1::c0a8:10a"],
    ["fd7a:1:2:64:1::", "10.10.1.20", "fd7a:1:2:64:1::a0a:114"],
    ["fd7a:1:2:64:1::", "0.0.0.1", "fd7a:1:2:64:1::0:1"],
    ["fd7a:1:2:64:1::", "255.255.255.255", "fd7a:1:2:64:1::ffff:ffff"],
    ["fd7a:1:2:64:1::", "192.168.1.256", ""],
    ["fd7a:1:2:64:1::", "192.168.01.1", ""],
    ["fd7a:1:2:64:1::", "192.168.1", ""],
    ["fd7a:1:2:64:1::", "", ""],
    ["", "192.168.1.10", ""],
    ["fd7a:1:2:64:1::/96", "192.168.1.10", ""],
  ])("under %j, %j gives %j", (block, lan, want) => {
    expect(natAddress(block, lan)).toBe(want);
  });
});

describe("icons", () => {
  it.each([
    [["printing"], "printer"],
    [["ssh", "printing"], "printer"],
    [["scale-web"], "scale"],
    [["scales"], "scale"],
    [["ssh"], "server"],
    [["web-scale"], "server"],
    [[], "server"],
  ])("Auto guesses from %j: %s", (profiles, want) => {
    expect(guessIcon(profiles)).toBe(want);
  });
  it.each([
    ["camera", ["printing"], "camera"],
    ["sensor", [], "sensor"],
    ["toaster", ["printing"], "printer"],
    ["", ["scale-web"], "scale"],
  ])("a stored %j with %j draws %s", (icon, profiles, want) => {
    expect(natIcon({ icon, profiles })).toBe(want);
  });
});

describe("reading the list", () => {
  it.each([
    [{ lan_port: 8443, upstream: "https" }, { port: 8443, scheme: "https" }],
    ['{"lan_port":80,"upstream":"http"}', { port: 80, scheme: "http" }],
    [btoa('{"lan_port":8443,"upstream":"https"}'), { port: 8443, scheme: "https" }],
    ["", null],
    [null, null],
    [{ lan_port: 0 }, null],
    ["not base64 json!", null],
  ])("the front %j reads %j", (v, want) => {
    expect(toFront(v)).toEqual(want);
  });

  it("takes the rows and their words", () => {
    const [a, b] = toNatList([
      { id: "n1", name: "printer", lan_ip: "10.10.1.20", nat_ip: "fd::1", family: "v6", site: "hq", zone: "servers", profiles: ["printing"], https: { lan_port: 631 } },
      { id: "n2", name: "", lan_ip: "10.10.2.5", nat_ip: "100.64.10.5", family: "v4", site: "lab", zone: "default" },
      { name: "no id" },
    ]);
    expect(natWords(a!).filter((w) => w !== "").join(" ")).toBe("printer hq 10.10.1.20 fd::1 servers printing https → 631");
    expect(natWords(b!).filter((w) => w !== "")).toEqual(["10.10.2.5", "IPv4 1:1", "lab", "10.10.2.5", "100.64.10.5", "default"]);
    expect(natFoot([a!, b!])).toBe("2 NAT resources · hq, lab");
    expect(natFoot([a!])).toBe("1 NAT resource · hq");
  });

  it.each([
    [{ name: "servers", colour: "zone.spruce" }, "servers", "var(--zone-spruce, var(--ink-2))"],
    [{ name: "x", colour: "zone.resourceInternal" }, "x", "var(--zone-resource-internal, var(--ink-2))"],
    [{ name: "moss", colour: "" }, "moss", "var(--zone-moss, var(--ink-2))"],
    [undefined, "my zone", "var(--ink-2)"],
    [{ name: "a", colour: "red; background: x" }, "a", "var(--ink-2)"],
  ])("zone colour of %j", (z, name, want) => {
    expect(zoneColour(z, name)).toBe(want);
  });
});

describe("Add", () => {
  it.each([
    ["no site at all", form(), facts({ sites: [] }), "Add a local network and its gateway first.", "add-site"],
    ["no site, whatever is typed", form({ name: "", lan: "x" }), facts({ sites: [], gateways: 0 }), "Add a local network and its gateway first.", "add-site"],
    ["no gateway", form(), facts({ gateways: 0 }), "Add a gateway at hq first.", "add-gateway"],
    ["IPv4 on a site without a range", form({ site: "lab", v4: true }), facts(), "lab has no IPv4 NAT range yet.", "add-slice"],
  ])("is held: %s", (_c, f, x, line, lever) => {
    expect(addHold(f, x)).toMatchObject({ line, lever });
    expect(addError(f, x)).toBe(line);
  });

  it.each([
    ["sites not read yet", form(), facts({ sites: null })],
    ["devices not read yet", form(), facts({ gateways: null, sites: [] })],
    ["IPv4 without the org's range known", form({ site: "lab", v4: true }), facts({ org: null })],
    ["IPv6 on a site without a range", form({ site: "lab" }), facts()],
  ])("isn't held: %s", (_c, f, x) => {
    expect(addHold(f, x)).toBeNull();
  });

  it.each([
    [form({ name: " " }), "a name is required"],
    [form({ v4: true, name: "" }), ""],
    [form({ front: true, port: "" }), "the HTTPS front needs its LAN port"],
    [form({ front: true, port: "84a" }), "the HTTPS front needs its LAN port"],
    [form({ front: true, port: "8443" }), ""],
  ])("checks %j", (f, want) => {
    expect(addError(f, facts())).toBe(want);
  });

  it.each([
    ["the org's NAT zone sends no --zone", form(), ["site=hq", "lan_ip=10.10.1.10", "name=nas"]],
    ["another zone", form({ zone: "default" }), ["site=hq", "lan_ip=10.10.1.10", "name=nas", "zone=default"]],
    [
      "profile, front and icon",
      form({ profiles: ["printing"], front: true, port: "631", scheme: "http", icon: "printer" }),
      ["site=hq", "lan_ip=10.10.1.10", "name=nas", "profiles=printing", "https=631:http", "icon=printer"],
    ],
    ["IPv4 1:1: no name, no front", form({ v4: true, front: true, port: "1" }), ["site=hq", "lan_ip=10.10.1.10", "ipv4=true"]],
  ])("flags: %s", (_c, f, want) => {
    expect(addFlags(f, ZONES).map((x) => `${x.name}=${x.value}`)).toEqual(want);
  });

  it.each([
    [form(), "nas.acme.orvane.net (fd7a:1:2:64:1::a0a:10a) → 10.10.1.10 at hq · servers"],
    [form({ lan: "10.10.1.300" }), "nas.acme.orvane.net → 10.10.1.300 at hq · servers"],
    [form({ site: "lab", lan: "192.168.50.4", profiles: ["ssh"] }), "nas.acme.orvane.net → 192.168.50.4 at lab · servers · ssh"],
    [form({ v4: true, profiles: ["ssh"] }), "10.10.1.10 at hq · IPv4 · servers · ssh"],
  ])("summary of %j", (f, want) => {
    expect(addSummary(f, facts())).toBe(want);
  });
});

describe("Edit", () => {
  const f0 = { site: "hq", lan: RES.lan_ip, v4: false, name: "printer", icon: "", zone: "servers", profiles: ["printing"], front: true, port: "8443", scheme: "https" };
  const flags = (o: Partial<NatForm>) => editFlags(RES, { ...f0, ...o }).map((x) => (x.empty ? `${x.name}=` : `${x.name}=${x.value}`));
  it.each([
    ["only the front off", { front: false }, ["id=nat_1", "no_https=true"]],
    ["a changed port", { port: "9443" }, ["id=nat_1", "https=9443:https"]],
    ["a changed scheme", { scheme: "http" }, ["id=nat_1", "https=8443:http"]],
    ["the last profile off", { profiles: [] }, ["id=nat_1", "profiles="]],
    ["a new name and zone", { name: "lp", zone: "default" }, ["id=nat_1", "name=lp", "zone=default"]],
    ["an icon, then Auto", { icon: "camera" }, ["id=nat_1", "icon=camera"]],
  ])("sends only what changed: %s", (_c, o, want) => {
    expect(flags(o)).toEqual(want);
  });
  it("says when nothing changed, and what else is wrong", () => {
    expect(editError(RES, f0)).toBe("nothing changed");
    expect(editError(RES, { ...f0, name: "" })).toBe("a name is required");
    expect(editError(RES, { ...f0, port: "" })).toBe("the HTTPS front needs its LAN port");
    expect(editError({ ...RES, icon: "toaster" }, { ...f0, icon: "toaster" })).toBe("nothing changed");
  });
  it("gives the whole profile list, empty when the last goes", () => {
    expect(profilesFlags("n", ["a", "b"])).toEqual([{ name: "id", value: "n" }, { name: "profiles", value: "a,b" }]);
    expect(profilesFlags("n", [])).toEqual([{ name: "id", value: "n" }, { name: "profiles", empty: true }]);
  });
});

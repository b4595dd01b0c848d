import { describe, expect, it } from "vitest";

import { addChip, lanError, lanFlags, parseRange, sitePill, siteAddFlags, siteAddSummary, sliceError, sliceHold, suggestSlice } from "./model";

const site = (lan_cidrs: string[], nat_slice = "") => ({ lan_cidrs, nat_slice });

describe("ranges", () => {
  it.each([
    ["10.0.0.0/8", { base: 0x0a000000, bits: 8 }],
    ["100.64.10.0/24", { base: 0x64400a00, bits: 24 }],
    ["10.0.0.1/24", null],
    ["10.0.0.0/33", null],
    ["10.0.0.256/32", null],
    ["10.0.0.0", null],
  ])("%s", (s, want) => {
    expect(parseRange(s)).toEqual(want);
  });
});

describe("the IPv4 NAT range suggestion", () => {
  it.each([
    ["the next /26 after the org's range", "100.100.1.0/24", [site(["10.0.0.0/16"])], "100.100.2.0/26"],
    ["the size of the last range the sites have", "100.100.1.0/24", [site([], "100.64.10.0/24"), site([], "100.100.4.0/28")], "100.100.4.16/28"],
    ["after the highest, rounded up", "100.100.1.0/24", [site([], "100.100.3.8/29")], "100.100.3.16/29"],
    ["skipping a LAN overlap", "100.100.1.0/24", [site(["100.100.2.0/26"])], "100.100.2.64/26"],
    ["skipping several overlaps", "100.100.1.0/24", [site(["100.100.2.0/25", "100.100.2.128/26"])], "100.100.2.192/26"],
    // 100.100.2.0 to 100.101.1.255 is 1,024 blocks of /26, all taken; the 1,025th is free but never tried.
    ["nothing free in 1,024 tries", "100.100.1.0/24", [site(["100.100.2.0/23", "100.100.4.0/22", "100.100.8.0/21", "100.100.16.0/20", "100.100.32.0/19", "100.100.64.0/18", "100.100.128.0/17", "100.101.0.0/23"])], ""],
    ["the 1,024th try", "100.100.1.0/24", [site(["100.100.2.0/23", "100.100.4.0/22", "100.100.8.0/21", "100.100.16.0/20", "100.100.32.0/19", "100.100.64.0/18", "100.100.128.0/17", "100.101.0.0/24", "100.101.1.0/25", "100.101.1.128/26"])], "100.101.1.192/26"],
    ["never past the address space", "255.255.255.0/24", [], ""],
    ["the last block of the address space", "255.255.255.0/25", [], "255.255.255.128/26"],
  ])("%s", (_c, org, sites, want) => {
    expect(suggestSlice(org, sites)).toBe(want);
  });
});

describe("a site's forms", () => {
  it("adds a typed range as a chip, not twice", () => {
    expect(addChip(["10.0.0.0/24"], " 10.1.0.0/24 ")).toEqual(["10.0.0.0/24", "10.1.0.0/24"]);
    expect(addChip(["10.0.0.0/24"], "10.0.0.0/24")).toEqual(["10.0.0.0/24"]);
    expect(addChip(["10.0.0.0/24"], " ")).toEqual(["10.0.0.0/24"]);
  });
  it("sends the whole list, empty when none is left, and nothing unchanged", () => {
    expect(lanFlags("hq", ["a", "b"])).toEqual([{ name: "site", value: "hq" }, { name: "lan_cidrs", value: "a,b" }]);
    expect(lanFlags("hq", [])).toEqual([{ name: "site", value: "hq" }, { name: "lan_cidrs", empty: true }]);
    expect(lanError(["a", "b"], ["a", "b"])).toBe("nothing changed");
    expect(lanError(["a", "b"], ["a"])).toBe("");
  });
  it.each([
    ["", "", false, "the range is required"],
    ["100.64.1.0/24", "100.64.1.0/24", false, "nothing changed"],
    ["100.64.1.0/24", "100.64.2.0/24", false, ""],
    ["100.64.1.0/24", "", true, ""],
  ])("the range form: was %j, typed %j, removing %j", (was, v, rm, want) => {
    expect(sliceError(was, v, rm)).toBe(want);
  });
  it("waits while an IPv4 1:1 resource uses the range", () => {
    const nat = [{ id: "n", name: "", lan_ip: "10.10.2.5", nat_ip: "", v4: true, site: "hq", site_id: "s1", zone: "", profiles: [], https: null, icon: "" }];
    expect(sliceHold("hq", nat, "s1")).toBe("10.10.2.5 uses this range. Remove hq’s IPv4 1:1 NAT resources first.");
    expect(sliceHold("lab", nat, "s2")).toBe("");
  });
  it("adds a site with what is given", () => {
    expect(siteAddFlags("plant", "", "")).toEqual([{ name: "name", value: "plant" }]);
    expect(siteAddFlags("plant", "10.0.0.0/24, 10.1.0.0/24", "100.64.1.0/26").map((f) => f.value)).toEqual(["plant", "10.0.0.0/24,10.1.0.0/24", "100.64.1.0/26"]);
    expect(siteAddSummary("plant", "10.0.0.0/24", "100.64.1.0/26")).toBe("plant · 10.0.0.0/24 · IPv4 NAT 100.64.1.0/26");
    expect(sitePill([{ id: "g", name: "g", state: "late" }])).toBe("Online");
    expect(sitePill([{ id: "g", name: "g", state: "offline" }])).toBe("Offline");
  });
});

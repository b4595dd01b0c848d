import { describe, expect, it } from "vitest";

import { CACHE_MAX, OrgCache, cacheFields, layOver, takeCopy } from "./orgcache";

const copy = (org: string) => ({ org, parts: [], loadedAt: "" });

describe("the org cache", () => {
  it.each([
    ["keeps orgs in the order they were left", ["a", "b", "c"], ["a", "b", "c"]],
    ["an org left again moves to the newest", ["a", "b", "a"], ["b", "a"]],
    ["a ninth org drops the one left longest ago", ["o1", "o2", "o3", "o4", "o5", "o6", "o7", "o8", "o9"], ["o2", "o3", "o4", "o5", "o6", "o7", "o8", "o9"]],
    ["an org left again is not the one dropped", ["o1", "o2", "o3", "o4", "o5", "o6", "o7", "o8", "o1", "o9"], ["o3", "o4", "o5", "o6", "o7", "o8", "o1", "o9"]],
  ])("%s", (_what, left, kept) => {
    const c = new OrgCache();
    for (const o of left) c.keep(copy(o));
    expect(c.orgs()).toEqual(kept);
    expect(c.orgs().length).toBeLessThanOrEqual(CACHE_MAX);
  });

  it.each([
    ["an org that left me show's list loses its copy", (c: OrgCache) => c.prune(["a", "c"]), ["a", "c"]],
    ["dropped whole", (c: OrgCache) => c.drop(), []],
    ["one org dropped", (c: OrgCache) => c.drop("b"), ["a", "c"]],
  ])("%s", (_what, act, kept) => {
    const c = new OrgCache();
    for (const o of ["a", "b", "c"]) c.keep(copy(o));
    act(c);
    expect(c.orgs()).toEqual(kept);
    expect(c.get("b")).toBe(kept.includes("b") ? c.get("b") : null);
  });
});

describe("laying a copy over the state", () => {
  it("shows the copy's lists and puts the state back as it was", () => {
    const page = { devices: ["x", "y"] as string[] | null, sel: "x", org: "acme" };
    cacheFields(page, ["devices", "org"]);
    const kept = takeCopy("org_acme", "2026-12-16T00:00:00Z");
    // The org is left: its page is reset, and another org's reads land.
    page.devices = null;
    page.org = "beta";
    page.sel = "";
    const back = layOver(kept);
    expect(page.devices).toEqual(["x", "y"]);
    expect(page.org).toBe("acme");
    expect(page.sel, "what isn’t kept is never laid").toBe("");
    back();
    expect(page.devices).toBeNull();
    expect(page.org).toBe("beta");
    expect(kept.loadedAt).toBe("2026-12-16T00:00:00Z");
  });
});

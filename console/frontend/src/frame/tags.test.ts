import { describe, expect, it } from "vitest";

import { pickable, toTags, togglePick } from "./tags";

describe("group list as pickers read it", () => {
  it.each([
    ["wrapped", { groups: [{ name: "web" }, { name: "db", devices: 3 }] }, ["web", "db"]],
    ["bare list", [{ name: "web" }], ["web"]],
    ["rows without a name dropped", { groups: [{ name: "" }, { devices: 2 }, "x", { name: "ok" }] }, ["ok"]],
    ["not a list", { groups: "web" }, []],
    ["nothing", null, []],
  ])("%s", (_n, v, names) => {
    expect(toTags(v).map((t) => t.name)).toEqual(names);
  });

  it("counts given as lists are counted", () => {
    const [t] = toTags([{ name: "web", devices: ["a", "b"], rules_from: 2, grants_served: [{}], codes: "x" }]);
    expect(t).toMatchObject({ devices: 2, rules_from: 2, grants_served: 1, codes: 0, listed: true, built_in: false });
  });
});

describe("pickable tags", () => {
  it("keeps listed custom tags in the order read", () => {
    const tags = toTags([
      { name: "all", built_in: true },
      { name: "web" },
      { name: "hidden", listed: false },
      { name: "db" },
    ]);
    expect(pickable(tags).map((t) => t.name)).toEqual(["web", "db"]);
  });
});

describe("a pick", () => {
  it.each([
    [[], "web", ["web"]],
    [["web"], "db", ["web", "db"]],
    [["web", "db"], "web", ["db"]],
  ] as [string[], string, string[]][])("%j toggling %s", (pick, name, next) => {
    expect(togglePick(pick, name)).toEqual(next);
    expect(pick).not.toBe(next);
  });
});

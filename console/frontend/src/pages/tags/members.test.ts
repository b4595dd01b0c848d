import { describe, expect, it } from "vitest";

import type { Dialog, Result } from "../../frame/state";
import { effectLines, memberCheck, memberFlags } from "./members";

function dialog(f: Record<string, unknown>, dry?: Partial<Result>): Dialog {
  return {
    op: "tag-members",
    kind: "form",
    title: "",
    button: "",
    f: { mode: "add", devices: [{ id: "d1", name: "a" }, { id: "d2", name: "b" }], ...f },
    command: "",
    error: "",
    ...(dry ? { dry: { command: "", ok: true, exit: 0, ms: 0, at: "", ...dry } } : {}),
  };
}
const would = (w: unknown) => ({ result: { dry_run: true, would: w } });

describe("tags on picked devices", () => {
  it.each([
    ["no tag picked", dialog({ tag: "" }), "pick a tag"],
    ["waiting for the dry run", dialog({ tag: "web" }), ""],
    ["a refused dry run keeps control's words elsewhere", dialog({ tag: "web" }, { ok: false, error: "no" }), ""],
    ["nothing changes", dialog({ tag: "web" }, would({ changed: [], opens: ["r-1"] })), "nothing changes"],
    ["unreadable", dialog({ tag: "web" }, would("tag them")), "control\u2019s dry run couldn\u2019t be read"],
    ["changes", dialog({ tag: "web" }, would({ changed: ["d1"], opens: [], closes: [] })), ""],
  ])("%s", (_n, d, want) => expect(memberCheck(d)).toBe(want));

  it("sends one call for every picked device", () => {
    expect(memberFlags(dialog({ tag: "web" }))).toEqual([
      { name: "name", value: "web" },
      { name: "device", value: "d1,d2" },
    ]);
    // No tag: the name is still given, empty, so the form's own words say what's missing.
    expect(memberFlags(dialog({ tag: "" }))[0]).toEqual({ name: "name", empty: true });
  });

  it.each([
    ["add", { changed: ["d1"], opens: ["r-1"], closes: [] }, ["Opens rule r-1 to them", "Applies at each device\u2019s next check-in"]],
    ["remove", { changed: ["d1"], opens: [], closes: ["r-2"] }, ["Closes rule r-2 to them", "Stops working as each device updates"]],
    ["add", { changed: [], opens: ["r-1"] }, []],
  ] as [string, unknown, string[]][])("%s %j", (mode, w, lines) => {
    expect(effectLines(dialog({ tag: "web", mode }, would(w)))).toEqual(lines);
  });
});

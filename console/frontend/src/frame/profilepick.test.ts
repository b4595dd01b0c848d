import { describe, expect, it } from "vitest";

import { allRows, fieldWords, filterRows, moveHi, pickRow, placeList, ticked } from "./profilepick";

const ORG = [
  { name: "ssh", ports: "22" },
  { name: "printing", ports: "515, 631, 9100" },
  { name: "scale-web", ports: "8080-8089" },
];
const labels = (rows: { label: string }[]) => rows.map((r) => r.label);

describe("the picker's rows", () => {
  it.each([
    ["nothing held", [], false, ["None", "printing", "scale-web", "ssh"]],
    ["a listed profile held", ["ssh"], false, ["None", "printing", "scale-web", "ssh"]],
    ["an unlisted profile held", ["old-vnc"], false, ["None", "printing", "scale-web", "ssh", "old-vnc"]],
    ["several held, one profile picked", ["ssh", "old-vnc"], false, ["None", "printing", "scale-web", "ssh", "ssh,old-vnc"]],
    ["several held, several picked", ["ssh", "old-vnc"], true, ["None", "printing", "scale-web", "ssh", "old-vnc"]],
  ])("lists None, the org's profiles by name and what is held (%s)", (_c, held, multi, want) => {
    expect(labels(allRows(ORG, held, multi))).toEqual(want);
  });

  it.each([
    ["", ["None", "printing", "scale-web", "ssh"]],
    ["s", ["scale-web", "ssh"]],
    ["  SC ", ["scale-web"]],
    ["none", []],
    ["zzz", []],
  ])("filters by name and hides None while typed (%j)", (q, want) => {
    expect(labels(filterRows(allRows(ORG, [], false), q))).toEqual(want);
  });

  it.each([
    ["None with nothing held", 0, [], false, true],
    ["None with something held", 0, ["ssh"], false, false],
    ["the held profile", 3, ["ssh"], false, true],
    ["one of several held, one picked", 3, ["ssh", "printing"], false, false],
    ["one of several held, several picked", 3, ["ssh", "printing"], true, true],
  ])("ticks %s", (_c, at, held, multi, want) => {
    const rows = allRows(ORG, held, multi);
    expect(ticked(rows[at]!, held, multi)).toBe(want);
  });
});

describe("picking", () => {
  const rows = allRows(ORG, [], true);
  const ssh = rows.find((r) => r.label === "ssh")!;
  it.each([
    ["one profile replaces the choice", ssh, ["printing"], false, ["ssh"]],
    ["None clears the choice", rows[0]!, ["printing"], false, []],
    ["several: a row turns on", ssh, ["printing"], true, ["printing", "ssh"]],
    ["several: a row turns off", ssh, ["printing", "ssh"], true, ["printing"]],
    ["several: None clears them all", rows[0]!, ["printing", "ssh"], true, []],
  ])("%s", (_c, row, held, multi, want) => {
    expect(pickRow(row, held, multi)).toEqual(want);
  });

  it.each([
    [[], { name: "None", ports: "" }],
    [["ssh"], { name: "ssh", ports: "22" }],
    [["gone"], { name: "gone", ports: "" }],
    [["ssh", "printing"], { name: "ssh, printing", ports: "" }],
  ])("the field reads %j", (held, want) => {
    expect(fieldWords(ORG, held)).toEqual(want);
  });

  it.each([
    [0, -1, 4, 0],
    [0, 1, 4, 1],
    [3, 1, 4, 3],
    [5, -1, 3, 2],
    [2, 1, 0, 0],
  ])("moves from %i by %i within %i rows to %i", (hi, by, n, want) => {
    expect(moveHi(hi, by, n)).toBe(want);
  });
});

describe("where the list opens", () => {
  it.each([
    ["more room below", { top: 100, bottom: 134 }, { top: 50, bottom: 600 }, "below", 208],
    ["more room above", { top: 500, bottom: 534 }, { top: 50, bottom: 600 }, "above", 208],
    // 600 - 8 - 434 - 4 = 154 below, 38 of it the filter line: 116 px of rows, not past the edge
    ["little room either side", { top: 400, bottom: 434 }, { top: 250, bottom: 600 }, "below", 116],
    ["no room at all", { top: 10, bottom: 44 }, { top: 0, bottom: 50 }, "above", 0],
  ])("%s", (_c, field, card, side, max) => {
    expect(placeList(field, card, 38)).toEqual({ side, max });
  });
});

import { describe, expect, it } from "vitest";

import {
  type BatchItem,
  batchButton,
  batchHint,
  batchLine,
  batchRows,
  batchTitle,
  batchWrites,
  nothingRan,
  restLabel,
  restStillShown,
  results,
  writeFor,
} from "./batch";

const ids = (n: number): string[] => Array.from({ length: n }, (_, i) => `d${i + 1}`);
const names = (n: number): string[] => Array.from({ length: n }, (_, i) => `pc-${i + 1}`);
const items = (statuses: string[]): BatchItem[] =>
  statuses.map((status, i) => ({
    index: i + 1,
    command: `orvane device suspend --device d${i + 1}`,
    status,
    ...(status === "refused" ? { code: "conflict", error: `device "d${i + 1}" is suspended, not active` } : {}),
  }));

describe("the batch card", () => {
  it.each([
    ["suspend", 3, "Suspend 3 devices", "Suspend 3"],
    ["move", 2, "Move 2 devices", "Move 2"],
    ["revoke", 1, "Revoke 1 device", "Revoke"],
  ] as const)("%s of %d is titled %j", (op, n, title, button) => {
    expect(batchTitle(op, n)).toBe(title);
    expect(batchButton(op, n)).toBe(button);
  });
  it("words each op, leaving out one passkey while the window carries them", () => {
    expect(batchLine("suspend", false)).toBe("in this order, one passkey");
    expect(batchLine("move", true)).toBe("in this order");
    expect(batchLine("revoke", false)).toBe("their certificates are blocked at once");
    expect(batchLine("forget", false)).toBe(
      "they leave the list; each can be restored until its address is given out again",
    );
  });
  it("gives the deadline only when the window doesn't carry them", () => {
    const until = new Date(2026, 11, 15, 9, 5).getTime();
    expect(batchHint(3, false, until)).toBe("Stops at the first one refused · all by 09:05");
    expect(batchHint(3, true, until)).toBe("Stops at the first one refused");
    expect(batchHint(1, false, until)).toBe("");
  });
  it("lists each row, Move with its zone", () => {
    expect(batchRows("move", ["a", "b"], "lab")).toEqual(["Move zone a to lab", "Move zone b to lab"]);
    expect(batchRows("forget", ["a"], "")).toEqual(["Forget a"]);
  });
  it("sends one write per row", () => {
    expect(writeFor("move", "d1", "lab")).toEqual({
      noun: "device",
      verb: "set",
      flags: [
        { name: "device", value: "d1" },
        { name: "zone", value: "lab" },
      ],
    });
    expect(writeFor("resume", "d2", "lab").flags).toEqual([{ name: "device", value: "d2" }]);
  });
});

describe("the results toast", () => {
  it("heads an all-done batch with the done word", () => {
    const r = results("suspend", ids(3), names(3), items(["done", "pending", "done"]));
    expect(r.head).toBe("Suspended 3 devices");
    expect(r.rows.map((x) => `${x.mark} ${x.word}`)).toEqual(["✓ done", "✓ pending", "✓ done"]);
    expect(r.rest).toEqual([]);
  });
  it("stops at the refused row and offers the rest", () => {
    const st = items(["done", "done", "refused"]);
    for (let i = 0; i < 22; i++) st.push({ index: st.length + 1, command: "", status: "not_run" });
    const r = results("suspend", ids(25), names(25), st);
    expect(r.head).toBe("Stopped at 3 of 25");
    expect(r.rows[2]).toEqual({
      id: "d3",
      name: "pc-3",
      mark: "✗",
      word: "refused",
      error: 'device "d3" is suspended, not active',
    });
    expect(r.rows[3]?.word).toBe("didn’t run");
    expect(r.rest).toHaveLength(22);
    expect(restLabel(r.rest.length)).toBe("Run the rest (22)");
  });
  it("offers the other n−1 when the first write is refused", () => {
    const r = results("revoke", ids(4), names(4), items(["refused", "not_run", "not_run", "not_run"]));
    expect(r.head).toBe("Stopped at 1 of 4");
    expect(r.rest).toEqual(["d2", "d3", "d4"]);
  });
  it("counts what ran when nothing was refused but some didn't run", () => {
    const r = results("forget", ids(3), names(3), items(["done", "not_run"]));
    expect(r.head).toBe("Ran 1 of 3");
    expect(r.rest).toEqual(["d2", "d3"]);
  });
  it("knows when nothing ran", () => {
    expect(nothingRan([])).toBe(true);
    expect(nothingRan(items(["not_run", "not_run"]))).toBe(true);
    expect(nothingRan(items(["refused", "not_run"]))).toBe(false);
  });
  it("runs the rest only for rows still shown", () => {
    expect(restStillShown(["d2", "d3", "d4"], ["d1", "d3", "d4"])).toEqual(["d3", "d4"]);
  });
});

describe("the selection bar's writes", () => {
  const bar = ["suspend", "revoke", "move"] as const;
  const more = ["resume", "forget"] as const;
  // The verb table's batch map (from Start), and what the bar and its More menu offer.
  it.each([
    ["every write marked", { "device suspend": true, "device revoke": true, "device set": true, "device resume": true, "device forget": true }, ["suspend", "revoke", "move"], ["resume", "forget"]],
    ["some marked", { "device suspend": true, "device forget": true, "device list": true }, ["suspend"], ["forget"]],
    ["a mark that is false", { "device suspend": false, "device revoke": true }, ["revoke"], []],
    ["no batch map", {}, [], []],
  ])("%s", (_name, batch, wantBar, wantMore) => {
    expect(batchWrites(bar, batch)).toEqual(wantBar);
    expect(batchWrites(more, batch)).toEqual(wantMore);
  });
});

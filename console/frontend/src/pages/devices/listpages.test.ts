import { beforeEach, describe, expect, it } from "vitest";

import { setCaller } from "../../frame/run";
import { type Flag, type Result, S, freshState } from "../../frame/state";
import { readOn, readOnAll } from "./listpages";
import { P, load, reset } from "./page";

type Read = { noun: string; verb: string; flags: Flag[] };

const dev = (id: string, name = id) => ({ id, name, kind: "endpoint", status: "active", zone: "default" });

// A control plane whose list comes in pages: the first answer, then one answer per cursor.
// Each page can be held until the test lets it through.
function pagedBridge(pages: Record<string, Partial<Result>>, first: Partial<Result>) {
  const asked: string[] = [];
  const gates: Record<string, () => void> = {};
  const held = new Set<string>();
  const answer = (key: string, r: Partial<Result>): Result =>
    ({ command: `orvane ${key}`, ok: true, code: "", exit: 0, ms: 1, at: "", ...r }) as Result;
  setCaller(<T,>(method: string, ...args: unknown[]) => {
    if (method !== "RunReads") return Promise.resolve({} as T);
    const reads = args[0] as Read[];
    return Promise.all(
      reads.map(async (r) => {
        const key = `${r.noun} ${r.verb}`;
        if (key !== "device list") return answer(key, { result: [] });
        const after = r.flags.find((f) => f.name === "after")?.value ?? "";
        asked.push(after === "" ? "first" : `${after} limit ${r.flags.find((f) => f.name === "limit")?.value}`);
        if (held.has(after)) await new Promise<void>((go) => (gates[after] = go));
        return answer(key, after === "" ? first : (pages[after] ?? { ok: false, code: "invalid", error: "no such page" }));
      }),
    ) as Promise<T>;
  });
  return { asked, hold: (after: string) => held.add(after), release: (after: string) => gates[after]?.() };
}

beforeEach(() => {
  Object.assign(S, freshState());
  S.sgn = null;
  S.page = "devices";
  reset();
});

describe("a device list in pages", () => {
  it("reads every page after the first and lands one list, each device once", async () => {
    const b = pagedBridge(
      {
        c1: { result: { devices: [dev("d3"), dev("d1", "zed")], next: "c2", total: 5 } },
        c2: { result: { devices: [dev("d4"), dev("d5")], total: 5 } },
      },
      {},
    );
    const first = { command: "orvane device list", ok: true, exit: 0, ms: 1, at: "", result: { devices: [dev("d1"), dev("d2")], next: "c1", total: 5 } } as Result;
    const seen: number[] = [];
    const all = await readOn(first, (rows, total) => seen.push(rows.length, total));
    expect(b.asked).toEqual(["c1 limit 10000", "c2 limit 10000"]);
    expect(all.ok).toBe(true);
    expect(all.command).toBe("orvane device list");
    // d1 was renamed between two pages: it stays once, as the later page read it
    expect((all.result as { id: string; name: string }[]).map((d) => `${d.id}:${d.name}`)).toEqual(["d2", "d3", "d1:zed", "d4", "d5"].map((x) => (x.includes(":") ? x : `${x}:${x}`)));
    expect(seen).toEqual([2, 5, 2, 5, 2, 5]);
  });

  it("asks for the next page before handing on the rows it has, and keeps the pages in order", async () => {
    const b = pagedBridge(
      {
        c1: { result: { devices: [dev("d3"), dev("d4")], next: "c2", total: 6 } },
        c2: { result: { devices: [dev("d5"), dev("d6")], total: 6 } },
      },
      {},
    );
    b.hold("c2");
    const first = { command: "orvane device list", ok: true, exit: 0, ms: 1, at: "", result: { devices: [dev("d1"), dev("d2")], next: "c1", total: 6 } } as Result;
    const handed: string[] = [];
    const all = readOn(first, (rows) => {
      handed.push(`${(rows as { id: string }[]).map((r) => r.id).join("+")} after ${b.asked.join(",")}`);
      if (handed.length === 2) b.release("c2");
    });
    expect((await all).result).toEqual(["d1", "d2", "d3", "d4", "d5", "d6"].map((id) => dev(id)));
    expect(handed).toEqual([
      "d1+d2 after c1 limit 10000",
      "d3+d4 after c1 limit 10000,c2 limit 10000",
      "d5+d6 after c1 limit 10000,c2 limit 10000",
    ]);
  });

  it("gives a small org's whole answer as it is, and a refused page's refusal", async () => {
    const b = pagedBridge({ c1: { ok: false, code: "refused", error: "no more for you", exit: 2 } }, {});
    const whole = { command: "orvane device list", ok: true, exit: 0, ms: 1, at: "", result: [dev("d1")] } as Result;
    expect(await readOn(whole)).toBe(whole);
    const last = { ...whole, result: { devices: [dev("d1")], total: 1 } } as Result;
    expect((await readOn(last)).result).toEqual([dev("d1")]);
    const cut = await readOn({ ...whole, result: { devices: [dev("d1")], next: "c1", total: 9 } } as Result);
    expect(cut.ok).toBe(false);
    expect(cut.error).toBe("no more for you");
    expect(b.asked).toEqual(["c1 limit 10000"]);
    // only the set's device list is read on
    const set = await readOnAll(
      [{ noun: "name", verb: "list" }, { noun: "device", verb: "list" }],
      [{ ...whole, command: "orvane name list", result: { next: "c9" } } as Result, last],
    );
    expect(set[0]!.result).toEqual({ next: "c9" });
    expect(set[1]!.result).toEqual([dev("d1")]);
  });

  it("draws the first page's rows while the rest is read, then the whole list", async () => {
    const b = pagedBridge({ c1: { result: { devices: [dev("d3"), dev("d4")], total: 4 } } }, { result: { devices: [dev("d1"), dev("d2")], next: "c1", total: 4 } });
    b.hold("c1");
    const loading = load();
    await new Promise((r) => setTimeout(r, 0));
    await new Promise((r) => setTimeout(r, 0));
    expect(P.devices?.map((d) => d.id)).toEqual(["d1", "d2"]);
    expect(P.unread).toBe(2);
    b.release("c1");
    await loading;
    expect(P.devices?.map((d) => d.id)).toEqual(["d1", "d2", "d3", "d4"]);
    expect(P.unread).toBe(0);
    expect(S.last?.command).toBe("orvane device list");
    expect(S.last?.ok).toBe(true);
  });

  it("keeps the last whole list when a later page is refused", async () => {
    pagedBridge({ c1: { result: { devices: [dev("d3")], next: "c2", total: 3 } } }, { result: [dev("d1"), dev("d2")] });
    await load();
    expect(P.devices?.map((d) => d.id)).toEqual(["d1", "d2"]);
    pagedBridge({ c1: { result: { devices: [dev("d3")], next: "c2", total: 3 } } }, { result: { devices: [dev("d1")], next: "c1", total: 3 } });
    await load();
    expect(P.devices?.map((d) => d.id)).toEqual(["d1", "d2"]);
    expect(S.last?.ok).toBe(false);
    expect(S.last?.error).toBe("no such page");
  });
});

import { beforeEach, describe, expect, it } from "vitest";

import { setCaller } from "../../frame/run";
import { type Result, S, freshState } from "../../frame/state";
import { O, load, reset } from "./page";

(globalThis as { document?: unknown }).document ??= { activeElement: null, body: null, querySelector: () => null };

type Answer = Partial<Result>;
// A bridge answering RunReads from a table; `hold` keeps one read set waiting until released.
function bridge(answers: Record<string, Answer>, hold?: { at: string; until: Promise<void> }) {
  const sets: string[][] = [];
  setCaller(async <T,>(method: string, ...args: unknown[]) => {
    if (method !== "RunReads") return {} as T;
    const reads = (args[0] as { noun: string; verb: string }[]).map((r) => `${r.noun} ${r.verb}`);
    sets.push(reads);
    if (hold && reads.includes(hold.at)) await hold.until;
    return reads.map((k) => ({ command: `orvane ${k}`, ok: true, exit: 0, ms: 1, at: "", ...(answers[k] ?? { result: [] }) })) as T;
  });
  return sets;
}

const FLEET: Record<string, Answer> = {
  "org overview": { result: { needs: { device_approvals: 1, owner_approvals: 1 }, convergence: { drifting: 1, converged: 2 } } },
  "grant pending": { result: { incoming_offers: [{ id: "g1", partner: "org_h", partner_name: "Harbor" }] } },
  "edge plan": { result: { active: { lighthouse: 2 }, missing: ["fedlighthouse"] } },
  "device list": { result: [{ id: "d1", kind: "endpoint", status: "active", agent: { version: "2.0.10" } }] },
  "org show": { result: { v6_prefix: "fd7a::/48", cas: [], ring: "default" } },
  "release rings": { result: { overrides: [] } },
  "approval list": { result: [] },
};

beforeEach(() => {
  Object.assign(S, freshState());
  S.sgn = null;
  S.page = "overview";
  S.org = "fleet";
  S.roles = { "grant accept": "admin", "user join list": "admin", "code list": "tech" };
  S.me = { org: "org_fleet", handle: "fleet", roles: ["owner"] };
  reset();
});

describe("reading the Overview", () => {
  it("reads org overview alone, then the together-reads in order, then the after-reads", async () => {
    const sets = bridge(FLEET);
    await load();
    expect(sets).toEqual([
      ["org overview"],
      [
        "grant pending",
        "user join list",
        "edge plan",
        "device list",
        "name list",
        "people list",
        "code list",
        "org show",
        "release rings",
        "edge placements",
      ],
      ["approval list", "grant list"],
    ]);
    expect(O.overview?.needs.device_approvals).toBe(1);
    expect(O.plan?.missing).toEqual(["fedlighthouse"]);
    expect(S.last?.command).toBe("orvane org overview");
    // Once per session: a second visit reads names, people, codes and placements no more.
    await load();
    expect(sets[4]).toEqual(["grant pending", "user join list", "edge plan", "device list", "org show", "release rings"]);
  });

  it("leaves out what the person may not read and the after-reads nothing asks for", async () => {
    S.me = { org: "org_fleet", handle: "fleet", roles: ["viewer"] };
    const sets = bridge({ ...FLEET, "org overview": { result: { needs: {}, convergence: {} } } });
    await load();
    expect(sets).toEqual([
      ["org overview"],
      ["edge plan", "device list", "name list", "people list", "org show", "release rings", "edge placements"],
    ]);
  });

  it("shows a failed read as unknown, never the old value, and keeps its refusal in the strip", async () => {
    bridge(FLEET);
    await load();
    expect(O.plan).not.toBeNull();
    bridge({ ...FLEET, "edge plan": { ok: false, code: "unavailable", error: "the planner is down", exit: 1 } });
    await load();
    expect(O.plan).toBeNull();
    expect(O.org?.v6_prefix).toBe("fd7a::/48");
    expect(S.last?.code).toBe("unavailable");
  });

  it("lands nothing from the old org when a switch happens during the read", async () => {
    let release = (): void => {};
    const until = new Promise<void>((r) => (release = r));
    const sets = bridge(FLEET, { at: "edge plan", until });
    const reading = load();
    await new Promise((r) => setTimeout(r, 0));
    expect(O.overview?.needs.device_approvals).toBe(1);
    // The switch: every page resets and the generation moves.
    S.sgnGen++;
    reset();
    release();
    await reading;
    expect(O.overview).toBeUndefined();
    expect(O.plan).toBeUndefined();
    expect(O.org).toBeUndefined();
    expect(sets).toHaveLength(2); // no after-reads were sent
  });
});

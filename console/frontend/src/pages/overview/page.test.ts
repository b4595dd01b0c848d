import { beforeEach, describe, expect, it } from "vitest";

import { setCaller } from "../../frame/run";
import { type Result, S, freshState } from "../../frame/state";
import { confirmDialog } from "../../frame/dialogs/dialog";
import { O, load, reset, revokeJoin } from "./page";
import type { Join } from "./model";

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

describe("revoking a join", () => {
  const join: Join = {
    id: "j1",
    user: "usr_o",
    name: "Omar Lind",
    computer: "omar-desk",
    role: "tech",
    invited_by: "usr_d",
    approved_device: true,
    removed: false,
    joined_at: "2026-12-15T09:00:00Z",
    tpm: false,
    admin: { kid: "kid_console", state: "approved" },
    tech: { kid: "kid_tunnel", state: "pending" },
  };
  function runs(refuse: string) {
    const ran: string[] = [];
    setCaller(async <T,>(method: string, ...args: unknown[]) => {
      if (method === "Run") {
        const key = `${args[0]} ${args[1]}`;
        ran.push(`${key} ${(args[2] as { name: string; value: string }[]).map((f) => `--${f.name} ${f.value}`).join(" ")}`);
        const r = key === refuse ? { ok: false, code: "refused", error: "no, not today", exit: 2 } : { ok: true, exit: 0 };
        return { command: `orvane ${key}`, ms: 1, at: "", ...r } as T;
      }
      if (method === "RunReads") return (args[0] as unknown[]).map(() => ({ command: "", ok: true, exit: 0, ms: 1, at: "", result: [] })) as T;
      return {} as T;
    });
    return ran;
  }
  it.each([
    ["", ["tech revoke --kid kid_tunnel --user usr_o", "admin-device revoke --kid kid_console"], "omar-desk is revoked", "Omar Lind keeps their role."],
    ["admin-device revoke", ["tech revoke --kid kid_tunnel --user usr_o", "admin-device revoke --kid kid_console"], "omar-desk is partly revoked", "The tunnel key stopped; the rest didn’t: no, not today."],
    ["tech revoke", ["tech revoke --kid kid_tunnel --user usr_o"], "omar-desk is partly revoked", "The keys stopped; the rest didn’t: no, not today."],
  ])("refusing %j", async (refuse, want, title, text) => {
    const ran = runs(refuse);
    revokeJoin(join);
    await new Promise((r) => setTimeout(r, 0));
    expect(S.dlg?.title).toBe("Revoke omar-desk");
    expect(S.dlg?.command).toBe("orvane tech revoke --kid kid_tunnel --user usr_o · orvane admin-device revoke --kid kid_console");
    await confirmDialog();
    expect(ran).toEqual(want);
    expect(S.toast).toMatchObject({ title, text });
  });
});

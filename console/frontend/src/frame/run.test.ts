import { beforeEach, describe, expect, it } from "vitest";

import { hooks, run, runReads, setCaller } from "./run";
import { type Result, S, freshState } from "./state";

// A bridge whose answers the test releases by hand.
function heldBridge() {
  const calls: { method: string; args: unknown[]; resolve: (v: unknown) => void }[] = [];
  setCaller(<T,>(method: string, ...args: unknown[]) => {
    if (method === "Preview") return Promise.resolve({ command: `orvane ${args[0]} ${args[1]}` } as T);
    return new Promise<T>((resolve) => calls.push({ method, args, resolve: resolve as (v: unknown) => void }));
  });
  return calls;
}
const answer = (over: Partial<Result> = {}): Result => ({ command: "orvane device suspend", ok: false, code: "refused", error: "no", exit: 2, ms: 5, at: "", ...over });
const tick = () => new Promise((r) => setTimeout(r, 0));

describe("generation and epoch", () => {
  let ended: string[];
  beforeEach(() => {
    Object.assign(S, freshState());
    S.sgn = null;
    ended = [];
    hooks.sessionEnded = (c) => ended.push(c);
  });

  it("drops a command's answer that lands after an org reset", async () => {
    const calls = heldBridge();
    const p = run("device", "suspend", [{ name: "device", value: "d1" }]);
    await tick();
    expect(S.running?.command).toBe("orvane device suspend");
    S.sgnGen++;
    calls[0]!.resolve(answer({ code: "session_revoked" }));
    const r = await p;
    expect(r.code).toBe("moved");
    expect(S.last).toBeNull();
    expect(S.toast).toBeNull();
    expect(ended).toEqual([]);
    expect(S.running).toBeNull();
  });

  it("keeps an answer under the same generation: strip, toast, session check", async () => {
    const calls = heldBridge();
    const p = run("device", "suspend");
    await tick();
    calls[0]!.resolve(answer());
    const r = await p;
    expect(r.code).toBe("refused");
    expect(S.last?.code).toBe("refused");
    expect(S.toast).toBe("no");

    const q = run("device", "list");
    await tick();
    calls[1]!.resolve(answer({ code: "session_idle", error: "idle" }));
    await q;
    expect(ended).toEqual(["session_idle"]);
    expect(S.toast).toBe("no"); // a session end raises no toast of its own
  });

  it("drops a whole read set after a reset, and a timed one after a session end", async () => {
    const calls = heldBridge();
    const p = runReads([{ noun: "device", verb: "list" }, { noun: "name", verb: "list" }]);
    await tick();
    expect(S.running?.command).toBe("orvane device list · orvane name list");
    S.sgnGen++;
    calls[0]!.resolve([answer({ ok: true, code: "" }), answer()]);
    const got = await p;
    expect(got.map((r) => r.code)).toEqual(["moved", "moved"]);
    expect(S.last).toBeNull();
    expect(S.toast).toBeNull();

    const q = runReads([{ noun: "device", verb: "list" }], [], { timed: true });
    await tick();
    S.sgnEpoch++;
    calls[1]!.resolve([answer()]);
    expect((await q)[0]!.code).toBe("moved");
    expect(S.last).toBeNull();
  });

  it("raises no toast for quiet reads, unreachable answers or timed reads", async () => {
    const calls = heldBridge();
    const p = runReads(
      [
        { noun: "device", verb: "list" },
        { noun: "name", verb: "list" },
      ],
      ["device list"],
    );
    await tick();
    calls[0]!.resolve([answer({ error: "quiet one" }), answer({ code: "unreachable", error: "down" })]);
    await p;
    expect(S.toast).toBeNull();
    expect(S.last?.code).toBe("unreachable");

    const q = runReads([{ noun: "device", verb: "list" }], [], { timed: true });
    await tick();
    expect(S.running).toBeNull(); // a timed read leaves the strip alone
    calls[1]!.resolve([answer({ error: "timed" })]);
    await q;
    expect(S.toast).toBeNull();
  });
});

describe("what an answer does to the page", () => {
  beforeEach(() => {
    Object.assign(S, freshState());
    S.sgn = null;
    hooks.sessionEnded = () => {};
  });

  // Each answer to a write: the toast it raises (a plain refusal text, a card, or none) and
  // whether the page shows Can't reach control afterwards.
  it.each([
    ["refused", answer({ code: "refused", error: "not yours" }), "not yours", false],
    ["pending", answer({ code: "pending", error: "waits for an Owner (approval apr_1)", exit: 3 }), { title: "Pending", text: "waits for an Owner (approval apr_1)" }, false],
    ["pending without words", answer({ code: "pending", error: "", exit: 3 }), { title: "Pending", text: "pending" }, false],
    ["unreachable", answer({ code: "unreachable", error: "dial tcp: refused", exit: 1 }), null, true],
    ["session end", answer({ code: "session_expired", error: "expired" }), null, false],
  ] as const)("a write answered %s", async (_name, a, toast, unreachable) => {
    const calls = heldBridge();
    const p = run("device", "suspend", [{ name: "device", value: "d1" }]);
    await tick();
    calls[0]!.resolve(a);
    await p;
    if (toast === null) expect(S.toast).toBeNull();
    else if (typeof toast === "string") expect(S.toast).toBe(toast);
    else expect(S.toast).toMatchObject(toast);
    expect(S.unreachable).toBe(unreachable);
  });

  it("puts the page in Can't reach control when a read set finds it unreachable", async () => {
    const calls = heldBridge();
    const p = runReads([{ noun: "device", verb: "show", flags: [{ name: "device", value: "d1" }] }]);
    await tick();
    calls[0]!.resolve([answer({ code: "unreachable", error: "down" })]);
    await p;
    expect(S.unreachable).toBe(true);
    expect(S.toast).toBeNull();
  });
});

describe("one command of the window's own at a time", () => {
  beforeEach(() => {
    Object.assign(S, freshState());
    S.sgn = null;
  });

  it("starts a second command only once the first, waiting for its passkey, has landed", async () => {
    const calls = heldBridge();
    const write = run("device", "suspend", [{ name: "device", value: "d1" }]);
    await tick();
    expect(calls.map((c) => c.method)).toEqual(["Run"]);
    S.running!.passkey = true; // the core's prover now waits for the passkey

    const show = run("device", "show", [{ name: "device", value: "d2" }]);
    await new Promise((r) => setTimeout(r, 120));
    expect(calls.map((c) => c.method)).toEqual(["Run"]);
    expect(S.running).toMatchObject({ command: "orvane device suspend", passkey: true });

    calls[0]!.resolve(answer({ ok: true, code: "", error: "", exit: 0 }));
    await write;
    await new Promise((r) => setTimeout(r, 120));
    expect(calls.map((c) => `${c.method} ${String(c.args[1])}`)).toEqual(["Run suspend", "Run show"]);
    expect(S.running?.command).toBe("orvane device show");
    calls[1]!.resolve(answer({ command: "orvane device show", ok: true, code: "", error: "", exit: 0 }));
    expect((await show).ok).toBe(true);
  });

  it("drops a command that waited across an org switch without running it", async () => {
    const calls = heldBridge();
    const write = run("device", "suspend");
    await tick();
    const show = run("device", "show");
    await tick();
    S.sgnGen++;
    calls[0]!.resolve(answer({ ok: true, code: "", exit: 0 }));
    await write;
    expect((await show).code).toBe("moved");
    expect(calls.map((c) => c.method)).toEqual(["Run"]);
  });
});

describe("a read set and a command asked for in the same turn", () => {
  it("run one after the other", async () => {
    Object.assign(S, freshState());
    S.sgn = null;
    const calls = heldBridge();
    const reads = runReads([{ noun: "device", verb: "list" }]);
    const write = run("device", "suspend");
    await new Promise((r) => setTimeout(r, 120));
    expect(calls.map((c) => c.method)).toEqual(["RunReads"]);
    calls[0]!.resolve([answer({ ok: true, code: "", exit: 0, command: "orvane device list" })]);
    await reads;
    await new Promise((r) => setTimeout(r, 120));
    expect(calls.map((c) => c.method)).toEqual(["RunReads", "Run"]);
    calls[1]!.resolve(answer({ ok: true, code: "", exit: 0 }));
    expect((await write).ok).toBe(true);
  });
});

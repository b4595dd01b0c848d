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

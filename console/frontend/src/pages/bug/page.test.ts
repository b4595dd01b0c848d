import { beforeEach, describe, expect, it } from "vitest";

import { setCaller } from "../../frame/run";
import { S, freshState } from "../../frame/state";
import { toggleKind } from "./model";
import { B, build, leaveBug, leaveField, resetBug, setTab, setUnmask, typeField } from "./page";

(globalThis as { document?: unknown }).document ??= { activeElement: null, body: null, querySelector: () => null };

interface Held {
  req: Record<string, unknown>;
  release: (answer: Record<string, unknown>) => void;
}
// A bridge whose BugCollect answers wait until the test releases them, one by one.
function desk() {
  const held: Held[] = [];
  setCaller(async <T,>(method: string, ...args: unknown[]) => {
    if (method !== "BugCollect") return {} as T;
    return new Promise<T>((resolve) => {
      held.push({ req: args[0] as Record<string, unknown>, release: (a) => resolve(a as T) });
    });
  });
  return held;
}
const report = (id: number, preview: string) => ({
  ok: true,
  id,
  preview,
  bytes: 1000,
  budget: 43648,
  removed: {},
  masked: { host: 0 },
  unmasked: [],
  prefilter: {},
  device: "off",
});
const tick = () => new Promise((r) => setTimeout(r, 0));

beforeEach(() => {
  Object.assign(S, freshState());
  S.page = "bug";
  resetBug();
  B.device = false;
});

describe("builds", () => {
  it("typing while a build runs keeps the text and builds once more when it lands", async () => {
    const held = desk();
    setTab("form");
    typeField("title", "first");
    typeField("what", "it broke");
    void build();
    await tick();
    expect(held).toHaveLength(1);
    typeField("title", "first and second");
    void build();
    await tick();
    expect(held).toHaveLength(1); // one at a time from the window
    expect(B.again).toBe(true);
    expect(B.form.title).toBe("first and second");
    held[0]!.release(report(1, "old"));
    await tick();
    expect(held).toHaveLength(2);
    expect((held[1]!.req["form"] as { title: string }).title).toBe("first and second");
    held[1]!.release(report(2, "new"));
    await tick();
    expect(B.rep?.id).toBe(2);
    expect(B.busy).toBe(false);
  });

  it("an answer that lands after the page was left is dropped", async () => {
    const held = desk();
    setTab("form");
    typeField("title", "t");
    typeField("what", "w");
    void build();
    await tick();
    leaveBug();
    held[0]!.release(report(7, "late"));
    await tick();
    expect(B.rep).toBeNull();
  });

  it("with nothing written and the device off nothing is built", async () => {
    const held = desk();
    await build();
    expect(held).toHaveLength(0);
    expect(B.rep).toBeNull();
  });

  it("nothing written with the device on asks for the device's part alone", async () => {
    const held = desk();
    B.device = true;
    void build();
    await tick();
    expect(held[0]!.req).toEqual({ device: true, unmask: [], probe: true });
    held[0]!.release({ ...report(3, "probe"), device: "included", agent: "2.1.0", masked: { host: 2 } });
    await tick();
    expect(B.rep).toBeNull(); // a probe keeps no report
    expect(B.dev?.masked["host"]).toBe(2);
  });

  it("Show host names, then IP addresses sends them in the kinds' order", async () => {
    const held = desk();
    B.device = true;
    setUnmask(toggleKind(B.unmask, "ip"));
    await tick();
    held[0]!.release(report(1, "a"));
    await tick();
    setUnmask(toggleKind(B.unmask, "host"));
    await tick();
    expect(held[1]!.req["unmask"]).toEqual(["host", "ip"]);
  });

  it("a refusal keeps its words, and a failed call has the window's", async () => {
    const held = desk();
    setTab("ai");
    B.draft = "no title";
    void build();
    await tick();
    held[0]!.release({ ok: false, error: "the draft: title is empty", bytes: 0, budget: 0, device: "" });
    await tick();
    expect(B.err).toBe("the draft: title is empty");
    setCaller(async () => {
      throw new Error("gone");
    });
    await build();
    expect(B.err).toBe("the report couldn't be built");
  });

  it("leaving a field builds only when something changed since the last build", async () => {
    const held = desk();
    setTab("form");
    typeField("title", "t");
    typeField("what", "w");
    leaveField();
    await tick();
    expect(held).toHaveLength(1);
    held[0]!.release(report(1, "p"));
    await tick();
    leaveField(); // Tab through the fields without typing
    await tick();
    expect(held).toHaveLength(1);
    typeField("expected", "e");
    leaveField();
    await tick();
    expect(held).toHaveLength(2);
  });
});

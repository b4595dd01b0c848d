import { beforeEach, describe, expect, it } from "vitest";

import { confirmDialog, setField } from "../../frame/dialogs/dialog";
import { inflight, setCaller } from "../../frame/run";
import { orgReset } from "../../frame/shell";
import { type Result, S, freshState } from "../../frame/state";
import { stripLine } from "../../frame/view";
import { P, batchOpen, clickHeader, load, openAction, openFly, reset, runBatch, runRest } from "./page";
import { toDevices } from "./model";

// A bridge that answers from a table and remembers every call.
type Answer = Partial<Result> & { items?: unknown[] };
function bridge(answers: Record<string, Answer | ((flags: unknown) => Answer)>) {
  const calls: { method: string; args: unknown[] }[] = [];
  const result = (key: string, flags: unknown): Result => {
    const a = answers[key];
    const got = typeof a === "function" ? a(flags) : (a ?? { ok: false, code: "not_found", error: `no ${key}` });
    return { command: `orvane ${key}`, ok: true, exit: 0, ms: 1, at: "", ...got } as Result;
  };
  setCaller(<T,>(method: string, ...args: unknown[]) => {
    calls.push({ method, args });
    if (method === "Preview") return Promise.resolve({ command: `orvane ${args[0]} ${args[1]}` } as T);
    if (method === "RunReads")
      return Promise.resolve((args[0] as { noun: string; verb: string }[]).map((r) => result(`${r.noun} ${r.verb}`, [])) as T);
    if (method === "Run" || method === "Peek") return Promise.resolve(result(`${args[0]} ${args[1]}`, args[2]) as T);
    if (method === "RunBatch") return Promise.resolve(result("batch run", args[0]) as T);
    return Promise.resolve({} as T);
  });
  return calls;
}

const DEVS = [
  { id: "d1", name: "ann", kind: "endpoint", status: "active", zone: "staff", profiles: ["ssh"] },
  { id: "d2", name: "bob", kind: "endpoint", status: "active", zone: "staff" },
  { id: "d3", name: "gw", kind: "gateway", status: "active" },
];

// The dialog opener looks for the focused element and, a moment later, the card: a page
// without a document has neither.
(globalThis as { document?: unknown }).document ??= { activeElement: null, body: null, querySelector: () => null };

beforeEach(() => {
  Object.assign(S, freshState());
  S.sgn = null;
  S.page = "devices";
  reset();
});

describe("reading the page", () => {
  it("lands every read; the strip keeps device list", async () => {
    bridge({
      "device list": { result: DEVS },
      "name list": { result: [{ label: "web", target: "device:d1", state: "internal" }] },
      "device forgotten": { result: [{ id: "f1", name: "old", status: "revoked", restorable: true }] },
    });
    await load();
    expect(P.devices?.map((d) => d.id)).toEqual(["d1", "d2", "d3"]);
    expect(P.names).toHaveLength(1);
    expect(P.forgotten).toHaveLength(1);
    expect(S.last?.command).toBe("orvane device list");
    expect(S.toast).toBeNull();
  });

  it("shows the names' refusal in the strip and empties them; a failed forgotten read keeps its count quietly", async () => {
    P.forgotten = [{ id: "f1", name: "", hostname: "", kind: "", status: "", status_at: "", archived_at: "", restorable: false }];
    P.names = [{ label: "old", zone: "", target: "device:d1", state: "internal" }];
    bridge({
      "device list": { result: DEVS },
      "name list": { ok: false, code: "refused", error: "names refused", exit: 2 },
      "device forgotten": { ok: false, code: "refused", error: "forgotten refused", exit: 2 },
    });
    await load();
    expect(P.names).toEqual([]);
    expect(P.forgotten).toHaveLength(1);
    expect(S.last?.command).toBe("orvane name list");
    expect(S.toast).toBe("names refused");
  });

  it("puts a refused list in the strip; the names still land", async () => {
    bridge({
      "device list": { ok: false, code: "refused", error: "list refused", exit: 2 },
      "name list": { result: [{ label: "web", target: "device:d1", state: "internal" }] },
      "device forgotten": { result: [] },
    });
    await load();
    expect(P.devices).toBeNull();
    expect(P.names).toHaveLength(1);
    expect(S.last?.command).toBe("orvane device list");
    expect(S.toast).toBe("list refused");
  });
});

describe("actions", () => {
  it("keeps the list's kind when the fly-out's answer lacks one, and refuses infrastructure", async () => {
    bridge({ "device show": { result: { id: "d3", name: "gw", status: "active" } }, "site list": { result: [] }, "nat list": { result: [] } });
    P.devices = toDevices(DEVS);
    await openFly("d3");
    expect(P.detail?.kind).toBe("gateway");
    openAction("suspend");
    await new Promise((r) => setTimeout(r, 0));
    expect(S.dlg).toBeNull();
  });

  it("never runs Add a name for a label the org already has", async () => {
    const calls = bridge({
      "device show": { result: DEVS[1] },
      "profile list": { result: [] },
      "fwzone list": { result: [] },
    });
    P.devices = toDevices(DEVS);
    P.names = [{ label: "web", zone: "acme.internal", target: "device:d1", state: "internal" }];
    await openFly("d2");
    openAction("name-add");
    await new Promise((r) => setTimeout(r, 0));
    const d = S.dlg;
    expect(d?.op).toBe("name-add");
    d!.f["label"] = "WEB";
    const r = await d!.confirm!(d!);
    expect(r).toBeNull();
    expect(calls.some((c) => c.method === "Run" && c.args[0] === "name")).toBe(false);
    expect(S.last).toMatchObject({ code: "name_taken", exit: 5, error: "name taken", ok: false });
    expect(S.toast).toMatchObject({ title: "Name taken", text: "web is already ann’s name. Remove it there first, or pick another." });
  });

  it("removes the last port profile with --profiles given empty", async () => {
    bridge({ "device show": { result: DEVS[0] }, "profile list": { result: [{ name: "ssh", ports: ["22/tcp"] }] }, "fwzone list": { result: [] } });
    P.devices = toDevices(DEVS);
    await openFly("d1");
    openAction("profile-remove", { profile: "ssh" });
    await new Promise((r) => setTimeout(r, 0));
    expect(S.dlg?.flags?.(S.dlg)).toEqual([
      { name: "device", value: "d1" },
      { name: "profiles", empty: true },
    ]);
    expect(S.dlg?.what).toBe("it stops accepting 22/tcp.");
  });
});

describe("a batch", () => {
  it("keeps the pick when nothing ran", async () => {
    bridge({ "batch run": { ok: false, code: "error", error: "the step-up is for 3 writes, not the 2 you picked", items: [
      { index: 1, command: "", status: "not_run" },
      { index: 2, command: "", status: "not_run" },
    ] } });
    P.devices = toDevices(DEVS);
    S.pick = ["d1", "d2"];
    await runBatch("suspend", P.devices.slice(0, 2), "", Date.now() + 60_000);
    expect(S.pick).toEqual(["d1", "d2"]);
    expect(S.toast).toBe("the step-up is for 3 writes, not the 2 you picked");
  });

  it("clears the pick and shows the results after a refusal part-way", async () => {
    const calls = bridge({
      "batch run": { ok: false, code: "conflict", error: "write 2 was refused", items: [
        { index: 1, command: "", status: "done" },
        { index: 2, command: "", status: "refused", code: "conflict", error: "not active" },
      ] },
      "device list": { result: DEVS },
      "name list": { result: [] },
      "device forgotten": { result: [] },
    });
    P.devices = toDevices(DEVS);
    S.pick = ["d1", "d2"];
    await runBatch("suspend", P.devices.slice(0, 2), "", Date.now() + 60_000);
    const sent = calls.find((c) => c.method === "RunBatch")?.args[0];
    expect(sent).toEqual([
      { noun: "device", verb: "suspend", flags: [{ name: "device", value: "d1" }] },
      { noun: "device", verb: "suspend", flags: [{ name: "device", value: "d2" }] },
    ]);
    expect(S.pick).toEqual([]);
    expect(P.batch?.head).toBe("Stopped at 2 of 2");
    expect(S.last?.command).toBe("orvane batch run");
  });

  it("asks again past 20 and refuses when the write window has closed", async () => {
    const many = Array.from({ length: 21 }, (_, i) => ({ id: `x${i}`, name: `x${i}`, kind: "endpoint", status: "active" }));
    const calls = bridge({ "me show": { result: { orgs: [] } } });
    P.devices = toDevices(many);
    await runBatch("suspend", P.devices, "", Date.now() + 60_000);
    expect(calls.some((c) => c.method === "Peek" && c.args[0] === "me")).toBe(true);
    expect(calls.some((c) => c.method === "RunBatch")).toBe(false);
    expect(S.toast).toMatchObject({ title: "Pick again", text: "Your write window has closed: pick 20 at most, on one passkey." });
  });
});

describe("the write window", () => {
  it("reads when it closes from this org's part of me show", async () => {
    const { writeWindowUntil, windowCarries } = await import("./page");
    const later = new Date(Date.now() + 10 * 60_000).toISOString();
    S.org = "fleet";
    S.sgnMe = { org: "org_fleet", handle: "fleet", write_window_until: later, orgs: [{ org: "org_fleet", handle: "fleet" }] };
    expect(writeWindowUntil()).toBe(later);
    expect(windowCarries()).toBe(true);
    S.sgnMe = { org: "org_demo", handle: "demo", write_window_until: later, orgs: [] };
    expect(writeWindowUntil()).toBe("");
    S.sgnMe = { orgs: [{ org: "org_fleet", handle: "fleet", write_window_until: new Date(Date.now() - 1000).toISOString() }] };
    expect(windowCarries()).toBe(false);
  });
});

const later = (min: number): string => new Date(Date.now() + min * 60_000).toISOString();
const settle = (ms = 0) => new Promise((r) => setTimeout(r, ms));
const many = (n: number) => Array.from({ length: n }, (_, i) => ({ id: `x${i}`, name: `x${i}`, kind: "endpoint", status: "active" }));

describe("the strip's count of a batch", () => {
  it("shows the number of writes while the card is open and after its answer", async () => {
    bridge({
      "batch run": { command: "orvane batch run --file -", items: [
        { index: 1, command: "", status: "done" },
        { index: 2, command: "", status: "done" },
      ] },
      "device list": { result: DEVS },
      "name list": { result: [] },
      "device forgotten": { result: [] },
    });
    S.batch = { "device suspend": true };
    P.devices = toDevices(DEVS);
    S.pick = ["d1", "d2"];
    batchOpen("suspend");
    await settle();
    expect(stripLine()).toMatchObject({ command: "orvane batch run --file -", count: "2 writes" });
    await confirmDialog();
    expect(S.last?.command).toBe("orvane batch run --file -");
    expect(stripLine()).toMatchObject({ command: "orvane batch run --file -", count: "2 writes" });
  });
});

describe("a fly-out opened while a write waits", () => {
  it("reads its device only once the write has landed, and only for the row still open", async () => {
    const calls = bridge({ "device show": (f) => ({ result: DEVS.find((d) => d.id === (f as { value: string }[])[0]!.value) }) });
    P.devices = toDevices(DEVS);
    inflight.commands++; // a write of the window's own, waiting for its passkey
    const a = openFly("d1");
    const b = openFly("d2");
    await settle(120);
    expect(P.sel).toBe("d2");
    expect(calls.filter((c) => c.method === "Run")).toEqual([]);
    inflight.commands--;
    await Promise.all([a, b]);
    expect(calls.filter((c) => c.method === "Run").map((c) => c.args[2])).toEqual([[{ name: "device", value: "d2" }]]);
    expect(P.detail?.id).toBe("d2");
  });
});

describe("the header box under the write window", () => {
  beforeEach(() => {
    S.org = "fleet";
    S.sgnMe = { org: "org_fleet", handle: "fleet", write_window_until: later(10), orgs: [{ org: "org_fleet", handle: "fleet" }] };
    P.devices = toDevices(many(30));
  });

  // What me show says when read again, and how many rows the header box then picks.
  it.each([
    ["still open", later(10), 30],
    ["closed meanwhile", "", 20],
  ])("reads me show again before going past 20: %s", async (_name, until, want) => {
    const calls = bridge({
      "me show": { result: { org: "org_fleet", handle: "fleet", orgs: [{ org: "org_fleet", handle: "fleet" }], ...(until ? { write_window_until: until } : {}) } },
    });
    await clickHeader();
    expect(calls.filter((c) => c.method === "Peek").map((c) => `${c.args[0]} ${c.args[1]}`)).toEqual(["me show"]);
    expect(S.pick).toHaveLength(want);
    await clickHeader(); // a second click clears, reading nothing
    expect(S.pick).toEqual([]);
    expect(calls.filter((c) => c.method === "Peek")).toHaveLength(1);
  });

  it("reads nothing when the pick stays within one passkey", async () => {
    const calls = bridge({});
    P.devices = toDevices(many(12));
    await clickHeader();
    expect(S.pick).toHaveLength(12);
    expect(calls.filter((c) => c.method === "Peek")).toEqual([]);
  });
});

describe("Run the rest", () => {
  async function stopped(): Promise<void> {
    bridge({
      "batch run": { ok: false, code: "conflict", error: "write 1 was refused", items: [
        { index: 1, command: "", status: "refused", code: "conflict", error: "not active" },
        { index: 2, command: "", status: "not_run" },
      ] },
      "device list": { result: DEVS },
      "name list": { result: [] },
      "device forgotten": { result: [] },
    });
    P.devices = toDevices(DEVS);
    await runBatch("suspend", P.devices.slice(0, 2), "", Date.now() + 60_000);
    expect(P.batch?.rest).toEqual(["d2"]);
    expect(S.toast).toMatchObject({ title: "Stopped at 1 of 2" });
  }

  it("opens the same write for the rows that didn't run", async () => {
    await stopped();
    runRest();
    await settle();
    expect(S.toast).toBeNull();
    expect(S.dlg).toMatchObject({ op: "batch-suspend", dev: "d2" });
  });

  it.each([
    ["after an org switch", () => orgReset()],
    ["once the page has moved on", () => (S.page = "nat")],
  ])("only closes the toast %s", async (_name, moveOn) => {
    await stopped();
    moveOn();
    runRest();
    await settle();
    expect(S.toast).toBeNull();
    expect(S.dlg).toBeNull();
  });
});

describe("answers that raise no refusal", () => {
  beforeEach(() => {
    S.page = "devices";
    S.sgnEnded = "";
  });

  it.each([
    ["a session end", { ok: false, code: "session_revoked", error: "session revoked", exit: 2 }, null],
    ["a pending write", { ok: false, code: "pending", error: "waits for an Admin", exit: 3 }, { title: "Pending", text: "waits for an Admin" }],
  ])("Add a name answered with %s", async (_name, answer, toast) => {
    bridge({ "device show": { result: DEVS[1] }, "profile list": { result: [] }, "fwzone list": { result: [] }, "name set": answer });
    P.devices = toDevices(DEVS);
    await openFly("d2");
    openAction("name-add");
    await settle();
    const d = S.dlg!;
    d.f["label"] = "files";
    await d.confirm!(d);
    if (toast === null) {
      expect(S.toast).toBeNull();
      expect(S.sgnEnded).toBe("session_revoked");
    } else expect(S.toast).toMatchObject(toast);
  });

  it("a batch where nothing ran because the session ended", async () => {
    bridge({ "batch run": { ok: false, code: "session_expired", error: "session expired", exit: 2, items: [] } });
    P.devices = toDevices(DEVS);
    S.pick = ["d1", "d2"];
    await runBatch("suspend", P.devices.slice(0, 2), "", Date.now() + 60_000);
    expect(S.toast).toBeNull();
    expect(S.sgnEnded).toBe("session_expired");
  });
});

describe("a queued Rename", () => {
  it("runs nothing when the read it waited for shows the name already given", async () => {
    const calls = bridge({ "device show": { result: DEVS[0] }, "profile list": { result: [] }, "fwzone list": { result: [] } });
    P.devices = toDevices(DEVS);
    await openFly("d1");
    openAction("rename");
    await settle();
    const d = S.dlg!;
    setField("name", "anna");
    await settle();
    expect(d.error).toBe("");
    inflight.reads++; // the timed read is out
    const p = confirmDialog();
    await settle(60);
    expect(d.queued).toBe(true);
    P.devices = toDevices(DEVS.map((x) => (x.id === "d1" ? { ...x, name: "anna" } : x))); // it lands
    inflight.reads--;
    expect(await p).toBeNull();
    expect(calls.some((c) => c.method === "Run" && c.args[1] === "set")).toBe(false);
    expect(S.dlg?.error).toBe("nothing changed");
  });
});

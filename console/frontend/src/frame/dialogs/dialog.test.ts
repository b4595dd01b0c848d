import { beforeEach, describe, expect, it } from "vitest";

import { addOps } from "../pages";
import { inflight, setCaller } from "../run";
import { type Result, S, freshState } from "../state";
import {
  browserWait,
  closeDialog,
  confirmDialog,
  dryWould,
  fieldKey,
  fieldPairs,
  leaveDialog,
  ownerTitle,
  refresh,
  runFlow,
  statementsLine,
} from "./dialog";

const res = (over: Partial<Result>): Result => ({ command: "orvane x y", ok: true, exit: 0, ms: 1, at: "", ...over });

describe("dry runs", () => {
  it.each([
    [res({ result: { dry_run: true, would: { n: 1 } } }), { would: { n: 1 } }],
    [res({ result: { dry_run: true, would: null } }), { would: null }],
    [res({ result: { dry_run: true } }), { error: "control\u2019s dry run couldn\u2019t be read" }],
    [res({ result: [1, 2] }), { error: "control\u2019s dry run couldn\u2019t be read" }],
    [res({ result: { would: 1 } }), { error: "control\u2019s dry run couldn\u2019t be read" }],
    [res({ ok: false, code: "refused", error: "not yours" }), { error: "not yours" }],
    [res({ ok: false, code: "refused" }), { error: "refused" }],
  ])("%j reads as %j", (r, want) => expect(dryWould(r)).toEqual(want));
});

describe("Owner approval cards", () => {
  it("titles the card by purpose and counts the statements", () => {
    expect(ownerTitle({ id: "a", purpose: "registry:register" }, "Acme (acme)")).toBe("Register Acme (acme)");
    expect(ownerTitle({ id: "a", purpose: "org-retire" }, "Cirrus")).toBe("Delete Cirrus\u2019 keys");
    expect(ownerTitle({ id: "a", purpose: "nat:v4" }, "Acme")).toBe("nat:v4");
    expect(statementsLine(1)).toBe("Your passkey signs exactly this statement.");
    expect(statementsLine(3)).toBe("Your passkey signs exactly these 3 statements.");
    expect(fieldKey("ca_sha")).toBe("CA sha256");
    expect(fieldKey("not_after")).toBe("not after");
  });
});

describe("multi-step flows", () => {
  it("runs each step with its count and stops at the first refused step", async () => {
    const seen: string[] = [];
    const step = (ok: boolean) => ({
      run: async (of: string) => {
        seen.push(of);
        return res({ ok, ...(ok ? {} : { code: "refused" }) });
      },
    });
    let reloaded = 0;
    const out = await runFlow([step(true), step(false), step(true)], async () => {
      reloaded++;
    });
    expect(seen).toEqual(["1 of 3", "2 of 3"]);
    expect(out.map((r) => r.ok)).toEqual([true, false]);
    expect(reloaded).toBe(1);
  });
});

describe("confirming", () => {
  let runs: string[];
  beforeEach(() => {
    Object.assign(S, freshState());
    S.sgn = null;
    runs = [];
    addOps({ suspend: ["device", "suspend", "Suspend"] });
    setCaller(<T,>(method: string, ...args: unknown[]) => {
      if (method === "Preview") return Promise.resolve({ command: "orvane device suspend" } as T);
      runs.push(`${method} ${String(args[0])} ${String(args[1])}`);
      return Promise.resolve(res({ command: "orvane device suspend" }) as T);
    });
  });
  const card = (over: Partial<NonNullable<typeof S.dlg>> = {}) => {
    S.dlg = { op: "suspend", kind: "card", title: "Suspend", button: "Suspend", f: {}, command: "", error: "", ...over };
    return S.dlg;
  };

  it("runs nothing while the dialog has an error", async () => {
    card({ error: "a name is required" });
    expect(await confirmDialog()).toBeNull();
    expect(runs).toEqual([]);
    expect(S.dlg).not.toBeNull();
  });

  it("runs once however quickly it is clicked twice", async () => {
    card();
    const [a, b] = await Promise.all([confirmDialog(), confirmDialog()]);
    expect(runs).toEqual(["Run device suspend"]);
    expect([a?.ok, b]).toEqual([true, null]);
    expect(S.dlg).toBeNull();
  });

  it("turns a form that leads to its passkey card into that card first", async () => {
    card({ kind: "form", form: true, passkeyFirst: true });
    expect(await confirmDialog()).toBeNull();
    expect(S.dlg?.kind).toBe("card");
    expect(S.dlg?.form).toBe(false);
    expect(runs).toEqual([]);
  });

  // A confirm clicked while a read is in flight waits; what the read saw then counts as if it
  // had been seen when the card opened.
  it.each([
    ["still valid", "", ["Run device suspend"]],
    ["nothing left to change", "nothing changed", []],
  ])("a queued confirm checks again once the read has landed: %s", async (_name, after, want) => {
    let seen = "";
    card({ check: () => seen });
    inflight.reads++;
    const p = confirmDialog();
    await new Promise((r) => setTimeout(r, 60));
    expect(S.dlg?.queued).toBe(true);
    expect(runs).toEqual([]);
    seen = after; // the read landed with what it saw
    inflight.reads--;
    await p;
    expect(runs).toEqual(want);
    if (after !== "") {
      expect(S.dlg?.error).toBe(after);
      expect(S.dlg?.queued).toBe(false);
    }
  });

  // A form held on what must come first shows that line whatever else Preview or the page's
  // checks say, and runs nothing.
  it.each([
    ["over Preview's error", { error: "--site is required" }, "", "Add a local network and its gateway first."],
    ["over the page's check", {}, "a name is required", "Add a local network and its gateway first."],
    ["not held", { error: "--site is required" }, "", "--site is required"],
  ])("a held form's line wins %s", async (name, preview, check, want) => {
    setCaller(<T,>(method: string) => {
      if (method === "Preview") return Promise.resolve({ command: "orvane device suspend", ...preview } as T);
      runs.push(method);
      return Promise.resolve(res({}) as T);
    });
    const d = card({ kind: "form", form: true, check: () => check, hold: () => (name === "not held" ? "" : "Add a local network and its gateway first.") });
    await refresh(d);
    expect(d.error).toBe(want);
    expect(await confirmDialog()).toBeNull();
    expect(runs).toEqual([]);
  });

  it("refuses when the role no longer allows the op", async () => {
    S.roles = { "device suspend": "admin" };
    S.me = { roles: ["viewer"] };
    card();
    expect(await confirmDialog()).toBeNull();
    expect(runs).toEqual([]);
  });
});

describe("the step-up's browser wait", () => {
  it("draws the confirmed card again, inert, until the answer lands", async () => {
    Object.assign(S, freshState());
    S.sgn = null;
    addOps({ suspend: ["device", "suspend", "Suspend"] });
    let release: (r: Result) => void = () => {};
    setCaller(<T,>(method: string) => {
      if (method === "Preview") return Promise.resolve({ command: "orvane device suspend --device d1" } as T);
      return new Promise<T>((r) => {
        release = r as (r: Result) => void;
      });
    });
    S.dlg = { op: "suspend", kind: "card", title: "Suspend d1", button: "Suspend", f: {}, command: "", error: "", dev: "d1" };
    const done = confirmDialog();
    await new Promise((r) => setTimeout(r, 0));
    expect(S.dlg).toBeNull();
    expect(S.running?.command).toBe("orvane device suspend --device d1");

    browserWait("https://accounts.google.com");
    expect(S.running?.browser).toBe("https://accounts.google.com");
    expect(S.dlg?.title).toBe("Suspend d1");
    expect(S.dlg?.browser).toBe("https://accounts.google.com");
    closeDialog(); // its Cancel is inert
    expect(S.dlg).not.toBeNull();
    expect(await Promise.race([confirmDialog(), Promise.resolve("nothing")])).toBeNull();

    release(res({ command: "orvane device suspend --device d1" }));
    const r = await done;
    expect(r?.ok).toBe(true);
    expect(S.dlg).toBeNull();
    expect(S.running).toBeNull();
  });

  it("is ignored when nothing runs", () => {
    Object.assign(S, freshState());
    browserWait("https://idp.example");
    expect(S.dlg).toBeNull();
    expect(S.running).toBeNull();
  });
});

describe("leaving a card", () => {
  it("runs the flow's own step after closing, as Cancel, Not now and Esc do", () => {
    Object.assign(S, freshState());
    const left: string[] = [];
    const card = (title: string) => ({ op: "x", kind: "owner" as const, title, button: "Approve", f: {}, command: "", error: "", onCancel: () => left.push(title) });
    S.dlg = card("Approve Acme in the registry");
    leaveDialog();
    expect(S.dlg).toBeNull();
    expect(left).toEqual(["Approve Acme in the registry"]);
    // Closing it otherwise (a flow moving on) is no leaving.
    S.dlg = card("Delete Acme");
    closeDialog();
    expect(left).toEqual(["Approve Acme in the registry"]);
    // Nothing open: nothing runs.
    leaveDialog();
    expect(left).toHaveLength(1);
  });

  it("keeps a card the browser waits on, and its step", () => {
    Object.assign(S, freshState());
    let left = 0;
    S.dlg = { op: "x", kind: "card", title: "Suspend", button: "Suspend", f: {}, command: "", error: "", browser: "https://idp.example", onCancel: () => left++ };
    leaveDialog();
    expect(S.dlg).not.toBeNull();
    expect(left).toBe(0);
  });
});

describe("a statement's fields", () => {
  it.each([
    ["records, as the core sends them", [{ key: "ca_sha", value: "ab12" }, { key: "org_id", value: "org_1" }]],
    ["pairs", [["ca_sha", "ab12"], ["org_id", "org_1"]]],
    ["a map", { ca_sha: "ab12", org_id: "org_1" }],
  ] as const)("reads %s", (_name, fields) => {
    expect(fieldPairs(fields as never).map(([k, v]) => `${fieldKey(k)} ${v}`)).toEqual(["CA sha256 ab12", "org id org_1"]);
  });
  it("reads no fields as none", () => expect(fieldPairs(undefined)).toEqual([]));
});

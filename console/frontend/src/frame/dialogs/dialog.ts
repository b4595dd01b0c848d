// Opening, keeping live and confirming a dialog. Every change the console makes passes through
// one: it shows the exact command from Preview, and the click on its main button confirms it.
import { gate, ops, orgNameFull } from "../pages";
import { SESSION_CODES, bridge, busy, run, runCall, runReads } from "../run";
import { type Dialog, type Flag, type OwnerPrompt, type Preview, type Result, S, redraw } from "../state";

export const POLL_MS = 50;

export type DialogInit = Partial<Dialog> & Pick<Dialog, "op">;

function opFlags(d: Dialog): Flag[] {
  return d.flags ? d.flags(d) : d.dev ? [{ name: "device", value: d.dev }] : [];
}

// Why the op may not open or run now (role, deletion, held writes), or "".
export function refusedNow(d: Pick<Dialog, "op" | "raise" | "own" | "button">): string {
  return gate(d.op, d.button ?? "", undefined, d.raise ?? "", d.own ?? "");
}

// Where the keyboard goes back to when a card goes: found again by tag and data attributes.
function selectorOf(el: Element | null): string {
  if (!el || typeof document === "undefined" || el === document.body) return "";
  const tag = el.tagName.toLowerCase();
  const data = [...el.attributes]
    .filter((a) => a.name.startsWith("data-") && !a.name.startsWith("data-gated"))
    .map((a) => `[${a.name}="${CSS.escape(a.value)}"]`)
    .join("");
  return data === "" ? "" : `${tag}${data}`;
}
export function restoreFocus(sel: string | undefined): void {
  if (!sel || typeof document === "undefined") return;
  setTimeout(() => {
    const el = document.querySelector<HTMLElement>(sel);
    el?.focus();
  }, 0);
}

let previewSeq = 0;

// Asks Preview for the dialog's command and runs the page's own checks; a later keystroke's
// answer wins over an earlier one's.
export async function refresh(d: Dialog): Promise<void> {
  const seq = ++previewSeq;
  const o = ops[d.op];
  let p: Preview = { command: d.command };
  if (o && d.kind !== "owner") {
    try {
      p = await bridge<Preview>("Preview", o[0], o[1], opFlags(d));
    } catch (err) {
      p = { command: d.command, error: err instanceof Error ? err.message : String(err) };
    }
  }
  if (seq !== previewSeq || S.dlg !== d) return;
  if (p.command) d.command = p.command;
  let error = p.error ?? "";
  if (d.kind === "owner") error = d.owner?.error ? `This can\u2019t be signed: ${d.owner.error}` : "";
  // The page's own check speaks the window's words: it goes before the command model's.
  if (d.check) {
    const own = d.check(d);
    if (own !== "") error = own;
  }
  // A form held on what must come first says so, whatever else is wrong with what is typed.
  const held = d.hold ? d.hold(d) : "";
  if (held !== "") error = held;
  if (error === "" && d.dry === undefined && d.dryKey !== undefined) error = "waiting for control\u2019s dry run";
  d.error = error;
  redraw();
}

// Opens a dialog; refuses (opens nothing) when the gate says no.
export async function openDialog(init: DialogInit): Promise<boolean> {
  const o = ops[init.op];
  const d: Dialog = {
    kind: "card",
    title: o?.[2] ?? "",
    button: o?.[2] ?? "Confirm",
    f: {},
    command: o ? `orvane ${o[0]} ${o[1]}` : "",
    error: "",
    ...init,
  };
  if (d.kind === "form") d.form = true;
  if (refusedNow(d) !== "") return false;
  if (S.sgn !== null || S.sgnEnded !== "") return false;
  d.opener = init.opener ?? (typeof document === "undefined" ? "" : selectorOf(document.activeElement));
  S.dlg = d;
  S.menu = null;
  await refresh(d);
  if (S.dlg !== d) return false;
  focusFirst();
  return true;
}

function focusFirst(): void {
  if (typeof document === "undefined") return;
  setTimeout(() => {
    const card = document.querySelector<HTMLElement>(".dialog");
    if (!card || card.contains(document.activeElement)) return;
    const first = card.querySelector<HTMLElement>("input, select, textarea");
    (first ?? card.querySelector<HTMLElement>("[data-main]") ?? card).focus();
  }, 0);
}

// A field changed: store it, preview again, check again; the frame redraws in place.
export function setField(name: string, value: unknown): void {
  const d = S.dlg;
  if (!d) return;
  d.f[name] = value;
  if (name === "value" && typeof value === "string") d.value = value;
  redraw();
  void refresh(d);
}

export function closeDialog(): void {
  const d = S.dlg;
  if (!d || d.browser !== undefined) return; // the browser wait's Cancel is inert
  S.dlg = null;
  redraw();
  restoreFocus(d.opener);
}

// Leaving a card (its Cancel or Not now, or Esc): closed, then the flow's own step, such as a
// Not now that says what still waits.
export function leaveDialog(): void {
  const d = S.dlg;
  if (!d) return;
  closeDialog();
  if (S.dlg === null) d.onCancel?.();
}

// The dialog whose step-up may need an SSO re-check (drawn again while the browser waits).
export let confirmed: Dialog | null = null;

function sleep(ms: number): Promise<void> {
  return new Promise((r) => setTimeout(r, ms));
}

// The main button, or Enter anywhere in the dialog.
export async function confirmDialog(): Promise<Result | null> {
  const d = S.dlg;
  if (!d || d.queued || d.browser !== undefined) return null;
  if (d.error !== "" || refusedNow(d) !== "") return null;
  if (busy()) {
    d.queued = true;
    redraw();
    while (busy() && S.dlg === d) await sleep(POLL_MS);
    if (S.dlg !== d) return null;
    // What the read saw counts as if it had been seen on entry: preview and check again.
    await refresh(d);
    d.queued = false;
    if (S.dlg !== d) return null;
    redraw();
    if (d.error !== "" || S.sgn !== null || S.sgnEnded !== "" || refusedNow(d) !== "") return null;
  }
  if (refusedNow(d) !== "") return null;
  if (d.form && d.passkeyFirst) {
    d.form = false;
    d.kind = "card";
    redraw();
    focusFirst();
    return null;
  }
  S.dlg = null;
  confirmed = d;
  redraw();
  restoreFocus(d.opener);
  let r: Result | null;
  try {
    if (d.confirm) r = await d.confirm(d);
    else {
      const o = ops[d.op];
      if (!o) return null;
      r = await run(o[0], o[1], opFlags(d), d.of ? { of: d.of } : {});
    }
  } finally {
    if (confirmed === d) confirmed = null;
    const now = S.dlg as Dialog | null;
    if (now && now.browser !== undefined) S.dlg = null;
    redraw();
  }
  if (r && r.code !== "moved" && d.after) await d.after(r, d);
  return r;
}

// The step-up's SSO re-check opened the browser: the confirmed card comes back, inert.
export function browserWait(issuer: string): void {
  if (!S.running) return;
  S.running.browser = issuer;
  if (confirmed && S.dlg === null) S.dlg = { ...confirmed, browser: issuer };
  redraw();
}

// ---- dry runs --------------------------------------------------------------------------------

export interface DryShape {
  dry_run: true;
  would: unknown;
}
export function dryWould(r: Result): { would?: unknown; error?: string } {
  if (!r.ok) return { error: r.error && r.error !== "" ? r.error : "refused" };
  const res = r.result;
  if (typeof res === "object" && res !== null && !Array.isArray(res)) {
    const o = res as Record<string, unknown>;
    if (o["dry_run"] === true && "would" in o) return { would: o["would"] };
  }
  return { error: "control\u2019s dry run couldn\u2019t be read" };
}

// Runs the dialog's write as a dry run for the choice named by key; a newer choice's dry run
// drops an older one's late answer.
export async function dryRun(d: Dialog, key: string): Promise<void> {
  const o = ops[d.op];
  if (!o) return;
  d.dryKey = key;
  delete d.dry;
  d.error = "waiting for control\u2019s dry run";
  redraw();
  const r = await run(o[0], o[1], opFlags(d), { dry: true, quiet: true });
  if (S.dlg !== d || d.dryKey !== key || r.code === "moved") return;
  if (SESSION_CODES.has(r.code ?? "")) return;
  const got = dryWould(r);
  d.dry = r;
  if (got.error !== undefined) d.error = got.error;
  else {
    d.error = "";
    await refresh(d);
  }
  redraw();
}

// ---- Owner approvals -----------------------------------------------------------------------

let approvalsReadAt = 0;
export function approvalsRead(): void {
  approvalsReadAt = Date.now();
}

export function ownerTitle(p: OwnerPrompt, name = orgNameFull()): string {
  if (p.purpose === "registry:register") return `Register ${name}`;
  if (p.purpose === "org-retire") {
    const n = name;
    return `Delete ${/s$/i.test(n) ? `${n}\u2019` : `${n}\u2019s`} keys`;
  }
  return p.purpose ?? "Owner approval";
}

export function statementsLine(n: number): string {
  return `Your passkey signs exactly ${n === 1 ? "this statement" : `these ${n} statements`}.`;
}

export function fieldKey(k: string): string {
  return k === "ca_sha" ? "CA sha256" : k.replaceAll("_", " ");
}
// A statement's fields: the core sends {key, value} records; pairs and plain maps are read too.
export type FieldList = ([string, string] | { key: string; value: string })[] | Record<string, string>;
export function fieldPairs(fields: FieldList | undefined): [string, string][] {
  if (!fields) return [];
  if (Array.isArray(fields))
    return fields.map((f) => (Array.isArray(f) ? [String(f[0]), String(f[1])] : [String(f.key), String(f.value)]));
  return Object.entries(fields).map(([k, v]) => [k, String(v)]);
}

export interface OwnerOptions {
  button?: string; // "Sign" on Approvals, "Approve" in the setup and deletion flows
  of?: string;
  check?: (p: OwnerPrompt) => string; // a flow's own refusals
  after?: (r: Result) => void | Promise<void>;
}

// Opens an Owner approval: reads the list when the page hasn't just, asks the core to rebuild
// and check the statements, then shows them; the main button signs.
export async function openOwnerApproval(id: string, opt: OwnerOptions = {}): Promise<boolean> {
  if (refusedNow({ op: "owner-approve", button: opt.button ?? "Sign" }) !== "") return false;
  if (Date.now() - approvalsReadAt > 5_000) {
    const [list] = await runReads([{ noun: "approval", verb: "list" }]);
    if (!list || list.code === "moved") return false;
    approvalsRead();
  }
  const gen = S.sgnGen;
  let p: OwnerPrompt;
  try {
    p = await bridge<OwnerPrompt>("OwnerApproval", id);
  } catch (err) {
    p = { id, error: err instanceof Error ? err.message : String(err) };
  }
  if (gen !== S.sgnGen) return false;
  const extra = !p.error && opt.check ? opt.check(p) : "";
  if (extra !== "") p = { ...p, error: extra };
  return openDialog({
    op: "owner-approve",
    kind: "owner",
    title: ownerTitle(p),
    button: opt.button ?? "Sign",
    owner: p,
    label: id,
    command: p.command ?? `orvane approval approve --id ${id}`,
    ...(opt.of ? { of: opt.of } : {}),
    ...(p.not_after ? { until: p.not_after } : {}),
    confirm: async (d) => {
      if (d.owner?.error) return null;
      return runCall(d.command, () => bridge<Result>("ApproveOwner", id), d.of ? { of: d.of } : {});
    },
    ...(opt.after ? { after: (r: Result) => opt.after?.(r) } : {}),
  });
}

// ---- multi-step flows ------------------------------------------------------------------------

export interface Step {
  run: (of: string) => Promise<Result | null>;
}
// Each step its own command, never batched; stops at the first refused step. Gives the answers
// of the steps that ran.
export async function runFlow(steps: Step[], reload?: () => Promise<void>): Promise<Result[]> {
  const out: Result[] = [];
  for (let i = 0; i < steps.length; i++) {
    const r = await steps[i]!.run(`${i + 1} of ${steps.length}`);
    if (!r || r.code === "moved") return out;
    out.push(r);
    if (!r.ok) break;
  }
  if (reload) await reload();
  return out;
}

// The page registry, the ops table, roles and the role gate, and org names. A page registers
// one record; window-wide state registers a record with no page id.
import type { ComponentChildren } from "preact";

import { type MeOrg, S } from "./state";

export const PAGE_IDS = [
  "overview",
  "devices",
  "nat",
  "sites",
  "firewall",
  "tags",
  "control-plane",
  "people",
  "approvals",
  "join-codes",
  "sharing",
  "audit",
  "settings",
  "me",
  "bug",
  "reports",
  "cli",
] as const;
export type PageId = (typeof PAGE_IDS)[number];

export interface PageRecord {
  id?: string; // none for window-wide state
  reset: () => void;
  load?: () => Promise<void>;
  // The page drawn inside the frame while S.page is this id.
  view?: () => ComponentChildren;
  // The page's title and ⓘ for the title bar (defaults to its menu words).
  title?: string;
  tip?: string;
  // The words under the title (the org's name unless the page names its own), and whether the
  // freshness cue is left out (a page that isn't a read of the org).
  crumb?: () => string;
  noCue?: boolean;
  // The read that opens the page, for the menu's role check ("noun verb").
  read?: string;
  // The count beside its menu item, and whether it is drawn in the attention colour.
  count?: () => { n: number; attention?: boolean } | null;
  // The page's Filter box (for Ctrl F), as a CSS selector inside the page.
  filter?: string;
  // Esc on the page when nothing else took it (close a fly-out, clear the picked rows).
  esc?: () => boolean;
  // Keys the page takes after the frame's (Devices' arrows and Enter).
  key?: (e: KeyboardEvent) => boolean;
  // Whether the page's fly-out is open: the lever band then drops its label, and timed reads wait.
  fly?: () => boolean;
}

const records: PageRecord[] = [];

export function registerPage(rec: PageRecord): void {
  const at = rec.id === undefined ? -1 : records.findIndex((r) => r.id === rec.id);
  if (at >= 0) records[at] = rec;
  else records.push(rec);
}
export function pageRecords(): readonly PageRecord[] {
  return records;
}
export function pageOf(id: string): PageRecord | undefined {
  return records.find((r) => r.id === id);
}
// Whether the page shown has its fly-out open.
export function flyOpen(): boolean {
  return pageOf(S.page)?.fly?.() ?? false;
}
export function isBuilt(id: string): boolean {
  return id === "cli" || pageOf(id)?.view !== undefined;
}
// A load run on the first ask only; every ask gets the same answer: "" once it has loaded, or
// why it couldn't.
export function loadOnce(load: () => Promise<unknown>, what: string): () => Promise<string> {
  let answer: Promise<string> | null = null;
  return () => {
    answer ??= load().then(
      () => "",
      (err: unknown) => `${what} didn't load: ${err instanceof Error ? err.message : String(err)}`,
    );
    return answer;
  };
}

// The pages' own code comes in a part of its own, after the first screen: the loader is set once
// at start, and the first ask (after the first paint, or the start drawing a page) runs it.
let pagesAsk: () => Promise<string> = () => Promise.resolve("");
export function deferPages(load: () => Promise<unknown>): void {
  pagesAsk = loadOnce(load, "the console's pages");
}
export function pagesReady(): Promise<string> {
  return pagesAsk();
}

// An org reset: every record puts its org-scoped fields back to empty, in registration order.
export function resetAll(): void {
  for (const r of records) r.reset();
}

// ops[op] = [noun, verb, the words on its confirm button]
export const ops: Record<string, [string, string, string]> = {
  "session-end": ["session", "end", "End session"],
  "audit-query": ["audit", "query", "read the audit trail"],
  "owner-approve": ["approval", "approve", "Sign"],
};
export function addOps(more: Record<string, [string, string, string]>): void {
  Object.assign(ops, more);
}

// ---- roles ----------------------------------------------------------------------------------

export const ROLE_RANK: Record<string, number> = { viewer: 1, tech: 2, admin: 3, owner: 4 };

export function rank(role: string | undefined): number {
  return role ? (ROLE_RANK[role] ?? 0) : 0;
}

// The person's role in the org: the highest of me's roles; unknown ("") while me is absent or
// still needs a step-up.
export function myRole(me: MeOrg | null = S.me): string {
  if (!me || me.need) return "";
  const list = Array.isArray(me.roles) ? me.roles : me.role ? [me.role] : [];
  let best = "";
  for (const r of list) if (rank(r) > rank(best)) best = r;
  return best;
}

export function roleWord(role: string): string {
  return role === "" ? "" : role[0]!.toUpperCase() + role.slice(1);
}
export function rolePlural(role: string): string {
  return `${roleWord(role)}s`;
}

// The role an op needs: the verb table's role for its noun and verb, raised by a page's own
// rule where the row decides.
export function opRole(op: string, raise = ""): string {
  const o = ops[op];
  const table = o && S.roles ? (S.roles[`${o[0]} ${o[1]}`] ?? "") : "";
  return rank(raise) > rank(table) ? raise : table;
}

// Whether the person's role is below what the role needs (an unknown role greys nothing).
export function below(role: string, mine = myRole()): boolean {
  return mine !== "" && role !== "" && rank(mine) < rank(role);
}

// Ops that stay open while the org is being deleted: its own steps, Owner approvals, End session.
export const deletionOps = new Set<string>(["session-end", "owner-approve"]);

export interface GateFacts {
  deleting: boolean;
  devWait: boolean;
  reads: Record<string, boolean>;
  mine: string;
}
export function gateFacts(): GateFacts {
  const dz = S.me?.org ? S.dz[S.me.org] : undefined;
  return { deleting: !!dz, devWait: S.devWait, reads: S.reads, mine: myRole() };
}

// Why an op's lever is closed, or "" when it may open. The three checks in their order.
export function gate(op: string, words: string, facts: GateFacts = gateFacts(), raise = "", own = ""): string {
  const o = ops[op];
  if (facts.deleting && !deletionOps.has(op)) return "The org is being deleted";
  if (facts.devWait && op !== "session-end" && !(o && facts.reads[`${o[0]} ${o[1]}`])) {
    return "Writes wait for an Admin to approve this computer";
  }
  const need = opRole(op, raise);
  if (below(need, facts.mine)) {
    if (own !== "") return own;
    const w = words.trim();
    return `${rolePlural(need)} ${w === "" ? "" : w[0]!.toLowerCase() + w.slice(1)}`.trim();
  }
  return "";
}

// The role gate over a drawn page: every button or orvane-button carrying data-op.
export function applyGate(root: ParentNode, facts: GateFacts = gateFacts()): void {
  for (const el of root.querySelectorAll<HTMLElement>("button[data-op], orvane-button[data-op]")) {
    const op = el.dataset["op"] ?? "";
    const words = buttonWords(el, op);
    const why = gate(op, words, facts, el.dataset["raise"] ?? "", el.dataset["own"] ?? "");
    if (why !== "") {
      el.setAttribute("disabled", "");
      el.setAttribute("aria-disabled", "true");
      el.setAttribute("data-gated", "");
      el.title = why;
    } else if (el.hasAttribute("data-gated")) {
      el.removeAttribute("disabled");
      el.removeAttribute("data-gated");
      el.setAttribute("aria-disabled", "false");
      el.title = "";
    }
  }
}
function buttonWords(el: HTMLElement, op: string): string {
  const clone = el.cloneNode(true) as HTMLElement;
  for (const k of clone.querySelectorAll("kbd, .kbd")) k.remove();
  const text = (clone.textContent ?? "").trim();
  if (text !== "") return text;
  if (el.title) return el.title;
  return ops[op]?.[2] ?? "";
}

// ---- org names --------------------------------------------------------------------------------

// The registry domain, as the core has it.
export const settings = { registryDomain: "orvane.net" };

function displayName(me: MeOrg | null): string {
  return (me?.display_name ?? me?.name ?? "").trim();
}
export function fullHandle(me: MeOrg | null): string {
  const h = me?.handle ?? "";
  if (h === "") return "";
  const state = me?.registry_state ?? me?.registry ?? "";
  return state === "registered" ? `${h}.${settings.registryDomain}` : h;
}
// The org's name: display name, else handle, else S.org while me show hasn't answered.
export function orgName(me: MeOrg | null = S.me, org = S.org): string {
  return displayName(me) || me?.handle || org;
}
// Inside a card that changes something: the display name with the full handle in brackets.
export function orgNameFull(me: MeOrg | null = S.me, org = S.org): string {
  const d = displayName(me);
  const fh = fullHandle(me);
  if (d !== "" && fh !== "") return `${d} (${fh})`;
  return d || fh || org;
}

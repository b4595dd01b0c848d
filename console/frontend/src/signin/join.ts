// Join by link: telling the two link forms apart, the card's rows and the answer to a join.
import { isRecord } from "./rules";

const str = (v: unknown): string => (typeof v === "string" ? v : "");

export const LINK_PREFIX = "orvane://invite?";

// "none" for text that isn't an invite link at all; "second" for a link that names a role.
export function linkForm(text: string): "none" | "first" | "second" {
  const t = text.trim();
  if (!t.startsWith(LINK_PREFIX)) return "none";
  const q = t.slice(LINK_PREFIX.length);
  for (const pair of q.split("&")) {
    const key = pair.split("=", 1)[0] ?? "";
    if (key === "r") return "second";
  }
  return "first";
}

export interface JoinCard {
  control: string;
  controller: string;
  org: string;
  name: string;
  passkey: string;
  sso: string;
  client_id: string;
  role: string;
  person: string;
  approve: boolean;
  computer: string;
  agent: boolean;
  command: string;
  error: string;
}

const CARD_KEYS = ["control", "controller", "org", "name", "passkey", "sso", "client_id", "role", "person", "computer", "command", "error"] as const;

export function readJoinCard(v: unknown): JoinCard {
  const r = isRecord(v) ? v : {};
  const c = {} as Record<string, unknown>;
  for (const k of CARD_KEYS) c[k] = str(r[k]);
  c["approve"] = r["approve"] === true;
  c["agent"] = r["agent"] === true;
  return c as unknown as JoinCard;
}

// The card as the core reads it back: every key left out when empty or false.
export function cardForCore(c: JoinCard): Record<string, string | boolean> {
  const out: Record<string, string | boolean> = {};
  for (const [k, v] of Object.entries(c)) if (v !== "" && v !== false) out[k] = v;
  return out;
}

export const ROLE_WORDS: Record<string, string> = { owner: "Owner", admin: "Admin", tech: "Tech", viewer: "Viewer" };

export function roleWord(role: string): string {
  return ROLE_WORDS[role] ?? (role === "" ? "" : role.charAt(0).toUpperCase() + role.slice(1));
}

export function orgOf(c: JoinCard): string {
  return c.name !== "" ? c.name : c.org;
}

// The Your name row of a second-form card.
export type NameRow =
  | { kind: "person"; value: string; tip: string }
  | { kind: "sso"; value: string }
  | { kind: "nobody"; value: string };

export function nameRow(c: JoinCard): NameRow {
  if (c.person !== "") return { kind: "person", value: c.person, tip: "From your invite. An Admin can change it later." };
  if (c.sso !== "") return { kind: "sso", value: "From your organization’s sign-in" };
  return { kind: "nobody", value: "This invite names no one: ask the Admin for a new one" };
}

// This computer's row of a second-form card.
export function computerRow(c: JoinCard): { state: string; extra: string; tip: string } {
  if (c.agent && c.approve && c.role !== "viewer") {
    return {
      state: "approved for the console and tunnels",
      extra: "",
      tip: "Your invite approves this computer. Its two keys, the console’s and the tunnels’, are proven to be on this computer, so everything works as soon as you join.",
    };
  }
  if (c.agent) {
    return { state: "an Admin approves it", extra: "", tip: "One approval for this computer, under Approvals. Until then you can read; changes wait." };
  }
  return {
    state: "an Admin approves it",
    extra: "tunnels need Orvane Agent",
    tip: "Without Orvane Agent this computer joins for the console only, and an Admin approves it. Install Orvane Agent, then Register under Connect: one passkey.",
  };
}

export function joinSummary(c: JoinCard): string {
  const keys = c.role !== "" && c.agent ? "TPM keys" : "TPM key";
  return `${keys} · passkey · ${orgOf(c)}`;
}

// The name sent with Join: the invite's person for a second-form link, else what was typed.
export function joinName(c: JoinCard, typed: string): string {
  return c.role !== "" ? c.person : typed;
}

export function canJoin(c: JoinCard, typed: string, busy: boolean): boolean {
  if (busy || c.error !== "") return false;
  if (c.role !== "") return c.person !== "" || c.sso !== "";
  return typed.trim() !== "";
}

// What a join's answer leads to.
export type AfterJoin =
  | { kind: "wait"; org: string; role: string; hash: string }
  | { kind: "refused"; toast: string }
  | { kind: "use-error"; toast: string }
  | { kind: "joined"; fallback: string };

export function afterJoin(v: unknown, c: JoinCard): AfterJoin {
  const r = isRecord(v) ? v : {};
  const pending = r["pending"];
  if (isRecord(pending)) {
    return { kind: "wait", org: str(pending["org_label"]) || orgOf(c), role: str(pending["role"]), hash: str(pending["owner_bind_hash"]) };
  }
  if (r["ok"] !== true) {
    const words = str(r["error"]);
    return { kind: "refused", toast: words !== "" ? words : str(r["code"]) || "refused" };
  }
  const useError = str(r["use_error"]);
  if (useError !== "") {
    return { kind: "use-error", toast: `You joined ${orgOf(c)}, but this window couldn't open its sign-in: ${useError}. Restart the console to sign in to it.` };
  }
  const done = isRecord(r["done"]) ? r["done"] : {};
  // The card promised an approved computer, but control kept it waiting: the band says why.
  const promised = c.agent && c.approve && c.role !== "viewer";
  const fallback = promised && str(done["admin_device"]) === "pending" ? str(done["fallback"]) : "";
  return { kind: "joined", fallback };
}

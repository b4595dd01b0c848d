// What the command strip says: the line (with the org appended where the command doesn't name
// it) and the state beside it. Pure.
import type { Result, Running } from "./state";
import { seconds } from "./timing";
import { providerWord } from "../words";

// Commands that never get " --org" appended.
export function takesOrg(command: string): boolean {
  if (/(^|\s)--org(\s|=|$)/.test(command)) return false;
  if (command === "orvane me show" || command.startsWith("orvane me show ")) return false;
  if (command === "orvane session end" || command.startsWith("orvane session end ")) return false;
  if (command === "orvane batch run" || command.startsWith("orvane batch run ")) return false;
  if (command === "orvane tech" || command.startsWith("orvane tech ")) return false;
  return true;
}

// A read set's line ("orvane a b · orvane c d") takes the org when any of its parts does.
export function orgSuffix(command: string, org: string): string {
  if (org === "" || command === "") return "";
  const parts = command.split(" · ");
  return parts.every(takesOrg) ? ` --org ${org}` : "";
}

export const AGENT_WORDS: Record<string, string> = {
  overlap: "refused",
  agent_unreachable: "agent not running",
  agent_too_old: "agent too old",
  no_agent: "no agent",
};

export type Glyph = "dot" | "tick" | "cross" | "arrow" | "";
export interface StripState {
  glyph: Glyph;
  words: string;
  copy?: boolean;
  kind: "running" | "ok" | "pending" | "refused" | "handoff" | "ready" | "notice" | "idle";
}

export function runningState(r: Running): StripState {
  if (r.browser !== undefined) {
    return { glyph: "dot", words: `waiting for ${providerWord(r.browser, "your organization")} in your browser`, kind: "running" };
  }
  if (r.hello) return { glyph: "dot", words: "waiting for Windows Hello", kind: "running" };
  if (r.passkey) return { glyph: "dot", words: "waiting for your passkey", kind: "running" };
  return { glyph: "dot", words: "running\u2026", kind: "running" };
}

export function answerState(r: Result): StripState {
  const code = r.code ?? "";
  if (r.ok) return { glyph: "tick", words: seconds(r.ms), kind: "ok" };
  if (code === "pending") return { glyph: "dot", words: `pending · exit ${r.exit}`, kind: "pending" };
  if (code === "hand_off") return { glyph: "arrow", words: "Orvane Agent", kind: "handoff" };
  if (code === "" && r.exit === 0) return { glyph: "tick", words: seconds(r.ms), kind: "ok" };
  const words = AGENT_WORDS[code] ?? (code === "unreachable" ? "control unreachable" : code);
  return { glyph: "cross", words: `${words} · exit ${r.exit}`, kind: "refused" };
}

// What follows a line on the strip: a batch's number of writes, then a multi-step card's step
// count, joined by " · "; "" when neither applies.
export function countWords(writes: number | undefined, of: string | undefined): string {
  const bits: string[] = [];
  if (writes !== undefined && writes > 0) bits.push(`${writes} writes`);
  if (of) bits.push(of);
  return bits.join(" \u00b7 ");
}

// The number of writes a batch's answer covers (its items), or undefined for any other answer.
export function answerWrites(r: Result): number | undefined {
  const items = (r as Result & { items?: unknown }).items;
  return Array.isArray(items) && r.command.startsWith("orvane batch run") ? items.length : undefined;
}

// The words of a code in the CLI view and the strip.
export function codeWords(code: string): string {
  return AGENT_WORDS[code] ?? (code === "unreachable" ? "control unreachable" : code === "not_delivered" ? "not delivered" : code);
}

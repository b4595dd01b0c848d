// The Audit page's rows, filters and words. Pure.
import { peopleOf } from "../../frame/people";
import type { Flag } from "../../frame/state";

export interface AuditRow {
  ts: string;
  actor: string;
  verb: string;
  subject: string;
}
export interface Person {
  id: string;
  name: string;
}

function rec(v: unknown): Record<string, unknown> | null {
  return typeof v === "object" && v !== null && !Array.isArray(v) ? (v as Record<string, unknown>) : null;
}
const str = (v: unknown): string => (typeof v === "string" ? v : "");

export function toRows(result: unknown): AuditRow[] {
  if (!Array.isArray(result)) return [];
  const out: AuditRow[] = [];
  for (const v of result) {
    const r = rec(v);
    if (!r) continue;
    out.push({ ts: str(r["ts"]), actor: str(r["actor"]), verb: str(r["verb"]), subject: str(r["subject"]) });
  }
  return out;
}

export function toPeople(result: unknown): Person[] {
  return (peopleOf(result) ?? [])
    .map(rec)
    .filter((r): r is Record<string, unknown> => r !== null && str(r["id"]) !== "")
    .map((r) => ({ id: str(r["id"]), name: str(r["name"]) || str(r["id"]) }))
    .sort((a, b) => a.name.localeCompare(b.name) || a.id.localeCompare(b.id));
}

const pad = (n: number, w = 2): string => String(n).padStart(w, "0");

// Today's start: local midnight of now, written in UTC to the second ("2026-12-15T05:00:00Z").
export function todayStartUTC(now: Date): string {
  const m = new Date(now.getFullYear(), now.getMonth(), now.getDate(), 0, 0, 0, 0);
  return `${m.getUTCFullYear()}-${pad(m.getUTCMonth() + 1)}-${pad(m.getUTCDate())}T${pad(m.getUTCHours())}:${pad(m.getUTCMinutes())}:${pad(m.getUTCSeconds())}Z`;
}

// The read's flags: always --since; --actor user:<id> and --verb <noun> when filtered.
export function queryFlags(actor: string, noun: string, now: Date): Flag[] {
  const flags: Flag[] = [];
  if (actor !== "") flags.push({ name: "actor", value: `user:${actor}` });
  if (noun !== "") flags.push({ name: "verb", value: noun });
  flags.push({ name: "since", value: todayStartUTC(now) });
  return flags;
}

function dayKey(d: Date): number {
  return new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
}

// Today's entries as HH:MM:SS, yesterday's "Yesterday", older ones by their day.
export function auditTime(ts: string, now: Date): string {
  const d = new Date(ts);
  if (ts === "" || Number.isNaN(d.getTime())) return "\u2014";
  const today = dayKey(now);
  const day = dayKey(d);
  if (day === today) return `${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}`;
  const yesterday = dayKey(new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1));
  if (day === yesterday) return "Yesterday";
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

// A person's name for user: actors; else the actor's kind and id.
export function whoWords(actor: string, people: Person[]): string {
  const at = actor.indexOf(":");
  if (at < 0) return actor;
  const kind = actor.slice(0, at);
  const id = actor.slice(at + 1);
  if (kind === "user") {
    const p = people.find((x) => x.id === id);
    if (p) return p.name;
  }
  return `${kind} ${id}`;
}

// "orvane <noun> <verb>" when the event names a verb the table knows, else the raw event.
export function commandWords(event: string, table: Record<string, string> | null): string {
  const dot = event.indexOf(".");
  if (dot > 0 && table) {
    const nv = `${event.slice(0, dot)} ${event.slice(dot + 1)}`;
    if (nv in table) return `orvane ${nv}`;
  }
  return event;
}

// A person's name when the target is one, else the target as control gave it.
export function targetWords(subject: string, people: Person[], devices: Record<string, string> = {}): string {
  const p = people.find((x) => x.id === subject);
  if (p) return p.name;
  return devices[subject] ?? subject;
}

// Every noun of the verb table, sorted.
export function nounsOf(table: Record<string, string> | null): string[] {
  const set = new Set<string>();
  for (const k of Object.keys(table ?? {})) {
    const noun = k.split(" ")[0];
    if (noun) set.add(noun);
  }
  return [...set].sort();
}

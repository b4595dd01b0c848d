// Report a bug and Bug reports: the pure rules. Report text is data someone else controls, so
// everything drawn from it passes visible() first and is only ever drawn as text.

// ---- invisible characters -------------------------------------------------------------------

// Characters a person can't see: bidirectional embeddings, isolates and marks, zero-width
// characters, the soft hyphen and the tag characters.
export function isHidden(cp: number): boolean {
  return (
    (cp >= 0x202a && cp <= 0x202e) ||
    (cp >= 0x2066 && cp <= 0x2069) ||
    cp === 0x200e ||
    cp === 0x200f ||
    cp === 0x061c ||
    (cp >= 0x200b && cp <= 0x200d) ||
    cp === 0x2060 ||
    cp === 0xfeff ||
    cp === 0x180e ||
    cp === 0x00ad ||
    (cp >= 0xe0000 && cp <= 0xe007f)
  );
}

export function codePoint(cp: number): string {
  return `<U+${cp.toString(16).toUpperCase().padStart(4, "0")}>`;
}

// Each hidden character written as <U+XXXX>; everything else as it is.
export function visible(text: string): string {
  let out = "";
  for (const ch of text) {
    const cp = ch.codePointAt(0)!;
    out += isHidden(cp) ? codePoint(cp) : ch;
  }
  return out;
}

// ---- the form's limits ------------------------------------------------------------------------

export const LIMITS = { title: 120, what: 4000, expected: 2000, steps: 20 } as const;
export type Counted = keyof typeof LIMITS;

export interface BugFormFields {
  title: string;
  component: string;
  what: string;
  expected: string;
  steps: string; // one step per line, as typed
  frequency: string;
}
export function emptyForm(): BugFormFields {
  return { title: "", component: "", what: "", expected: "", steps: "", frequency: "" };
}

// Characters are counted as code points, as the report's own checks count them.
export function cpLength(s: string): number {
  let n = 0;
  for (const _ of s) n++;
  return n;
}
export function stepLines(steps: string): string[] {
  return steps
    .split("\n")
    .map((l) => l.trim())
    .filter((l) => l !== "");
}
export function countOf(f: BugFormFields, field: Counted): number {
  return field === "steps" ? stepLines(f.steps).length : cpLength(f[field]);
}
export function counter(f: BugFormFields, field: Counted): { text: string; over: boolean } {
  const n = countOf(f, field);
  return { text: `${n} / ${LIMITS[field]}`, over: n > LIMITS[field] };
}
// Nothing written yet: only the device's part can be built.
export function formEmpty(f: BugFormFields): boolean {
  return Object.values(f).every((v) => v.trim() === "");
}

export const PARTS: [string, string][] = [
  ["", "Not sure"],
  ["agent", "Agent on this device"],
  ["control", "Control plane"],
  ["console", "This console"],
  ["mobile", "Mobile app"],
  ["nebula", "The network"],
];
export const FREQUENCIES: [string, string][] = [
  ["", "—"],
  ["once", "Once"],
  ["sometimes", "Sometimes"],
  ["always", "Always"],
];

// ---- masked kinds -------------------------------------------------------------------------------

export const KINDS: [string, string, string][] = [
  ["host", "Host names", "host-1"],
  ["ip", "IP addresses", "ip-1"],
  ["user", "User names", "user-1"],
  ["org", "Org names", "org-1"],
  ["mac", "MAC addresses", "mac-1"],
];
// Show toggles one kind; the list stays in the kinds' order.
export function toggleKind(unmask: readonly string[], kind: string): string[] {
  const on = new Set(unmask);
  if (on.has(kind)) on.delete(kind);
  else on.add(kind);
  return KINDS.map((k) => k[0]).filter((k) => on.has(k));
}

// ---- the report as the core answers it ------------------------------------------------------

export interface BugFacts {
  title: string;
  component: string;
  kind: string;
  frequency: string;
  steps: number;
  error_code: string;
}
export interface BugReport {
  ok: boolean;
  error?: string;
  id?: number;
  preview?: string;
  bytes: number;
  budget: number;
  removed: Record<string, number> | null;
  masked: Record<string, number> | null;
  unmasked: string[] | null;
  prefilter: Record<string, number> | null;
  device: string;
  agent?: string;
  os?: string;
  facts?: BugFacts;
  send?: string;
}

// "ip 2 · jwt 1", sorted by kind; "none" when nothing counted.
export function countsLine(m: Record<string, number> | null | undefined): string {
  const parts = Object.entries(m ?? {})
    .filter(([, n]) => n > 0)
    .sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0))
    .map(([k, n]) => `${k} ${n}`);
  return parts.length === 0 ? "none" : parts.join(" · ");
}
// The masked line: kinds shown as they are first, then the remaining counts.
export function maskedLine(masked: Record<string, number> | null | undefined, unmasked: readonly string[]): string {
  const shown = unmasked.map((k) => `${k} shown`);
  const rest: Record<string, number> = {};
  for (const [k, n] of Object.entries(masked ?? {})) if (!unmasked.includes(k)) rest[k] = n;
  const counts = countsLine(rest);
  if (shown.length === 0) return counts;
  return counts === "none" ? shown.join(" · ") : [...shown, counts].join(" · ");
}
export function prefilterTotal(m: Record<string, number> | null | undefined): number {
  return Object.values(m ?? {}).reduce((a, b) => a + (b > 0 ? b : 0), 0);
}

// "3.2 of 42 KiB", or "—" without a report.
export function sizeLine(bytes: number, budget: number, have: boolean): string {
  if (!have || budget <= 0) return "—";
  return `${(bytes / 1024).toFixed(1)} of ${Math.floor(budget / 1024)} KiB`;
}

// The draft's problems, one per line: the error without its lead, split at "; ".
export function draftProblems(err: string): string[] {
  return err
    .replace(/^the draft: /, "")
    .split("; ")
    .filter((p) => p !== "");
}

// The send card's words, without a lead the card's title already says.
export function sendWords(send: string): string {
  return send.replace(/^Send bug report: /, "");
}

// ---- the latest build wins ------------------------------------------------------------------

// Numbers builds; an answer counts only when no newer build began, the org didn't change and the
// page wasn't left since its build started.
export class BuildSeq {
  private n = 0;
  private gen = 0;
  begin(): { seq: number; gen: number } {
    return { seq: ++this.n, gen: this.gen };
  }
  // The org changed or the page was left: every build in flight is dropped.
  drop(): void {
    this.gen++;
  }
  current(t: { seq: number; gen: number }): boolean {
    return t.seq === this.n && t.gen === this.gen;
  }
}

// ---- the foot --------------------------------------------------------------------------------------

export type FootState = "sent" | "on" | "not_enabled" | "later";
export function footState(sentThis: boolean, send: { send: boolean; code?: string } | null): FootState {
  if (sentThis) return "sent";
  if (send?.send) return "on";
  if (send?.code === "not_enabled") return "not_enabled";
  return "later";
}

// ---- Bug reports ----------------------------------------------------------------------------

export interface ReportRow {
  id: string;
  title: string;
  status: string;
  created_at: string;
  reporter?: string;
  mine?: boolean;
  dup_count_org?: number;
  dup_of?: string;
  fixed_in?: string;
}
function str(v: unknown): string {
  return typeof v === "string" ? v : "";
}
export function toRows(v: unknown): ReportRow[] {
  if (!Array.isArray(v)) return [];
  const out: ReportRow[] = [];
  for (const r of v) {
    if (typeof r !== "object" || r === null) continue;
    const o = r as Record<string, unknown>;
    if (str(o["id"]) === "" || str(o["status"]) === "removed") continue;
    const row: ReportRow = { id: str(o["id"]), title: str(o["title"]), status: str(o["status"]), created_at: str(o["created_at"]) };
    if (typeof o["reporter"] === "string") row.reporter = o["reporter"];
    if (typeof o["mine"] === "boolean") row.mine = o["mine"];
    if (typeof o["dup_count_org"] === "number") row.dup_count_org = o["dup_count_org"];
    if (str(o["dup_of"]) !== "") row.dup_of = str(o["dup_of"]);
    if (str(o["fixed_in"]) !== "") row.fixed_in = str(o["fixed_in"]);
    out.push(row);
  }
  return out;
}

const CHIPS: Record<string, string> = {
  queued: "queued",
  filed: "filed",
  triaged: "triaged",
  in_progress: "fix in progress",
  fix_in_progress: "fix in progress",
  withdrawn: "withdrawn",
};
// The status chip's words; an unknown status is its own word.
export function statusWords(r: Pick<ReportRow, "status" | "dup_of" | "fixed_in">): string {
  const s = r.status;
  if ((s === "filed" || s === "triaged") && r.dup_of) return `folded into ${r.dup_of}`;
  if (s === "fixed_beta") return r.fixed_in ? `fixed in ${r.fixed_in} (beta)` : "fixed (beta)";
  if (s === "fixed") return r.fixed_in ? `fixed in ${r.fixed_in}` : "fixed";
  return CHIPS[s] ?? s;
}

// "2026-12-15 14:03" in local time; the text as it is when it isn't a time.
export function filedWords(iso: string): string {
  const t = Date.parse(iso);
  if (Number.isNaN(t)) return iso;
  const d = new Date(t);
  const p = (n: number) => String(n).padStart(2, "0");
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())} ${p(d.getHours())}:${p(d.getMinutes())}`;
}
export function reportsFoot(n: number): string {
  return `${n} ${n === 1 ? "report" : "reports"}`;
}
export function othersWords(n: number | undefined): string {
  if (!n) return "none";
  return `${n} ${n === 1 ? "other" : "others"}`;
}
// An id as a command line writes it: plain, or single-quoted with an inner quote doubled.
export function quoteId(id: string): string {
  return /^[A-Za-z0-9_.:-]+$/.test(id) ? id : `'${id.replaceAll("'", "''")}'`;
}
export function withdrawWords(id: string, title: string): string {
  return `${id}${title !== "" ? ` · ${title}` : ""} · its text leaves Orvane`;
}

// Settings' pure pieces: the posture record as read, how a value reads, which of two values is
// looser, who may make a change, a preset's diff and its count line, the partner's handle typed.
import { rank } from "../../frame/pages";

export type Rec = Record<string, unknown>;
export const isRec = (v: unknown): v is Rec => typeof v === "object" && v !== null && !Array.isArray(v);
export const str = (v: unknown): string => (typeof v === "string" ? v : "");

export const PRESETS = ["relaxed", "standard", "strict"] as const;
export type Preset = (typeof PRESETS)[number];

export interface PostureSetting {
  key: string;
  label: string;
  value: unknown;
  source: string;
  values?: unknown[];
  postures: Record<string, unknown>;
  loosen: string;
  tighten: string;
}
export interface Posture {
  posture: string;
  custom: boolean;
  version: number;
  reset: boolean;
  settings: PostureSetting[];
}

export function toPosture(v: unknown): Posture | null {
  if (!isRec(v)) return null;
  const list = Array.isArray(v["settings"]) ? (v["settings"] as unknown[]).filter(isRec) : [];
  return {
    posture: str(v["posture"]),
    custom: v["custom"] === true,
    version: typeof v["version"] === "number" ? v["version"] : 0,
    reset: v["reset"] === true,
    settings: list.map((s) => ({
      key: str(s["key"]),
      label: str(s["label"]),
      value: s["value"],
      source: str(s["source"]),
      ...(Array.isArray(s["values"]) ? { values: s["values"] as unknown[] } : {}),
      postures: isRec(s["postures"]) ? s["postures"] : {},
      loosen: str(s["loosen"]),
      tighten: str(s["tighten"]),
    })),
  };
}

// ---- values ----------------------------------------------------------------------------------

// A duration in minutes ("0", "15m", "10h"), or null when it isn't one.
export function minutes(v: unknown): number | null {
  if (typeof v !== "string") return null;
  const m = /^(\d+)([mh]?)$/.exec(v);
  if (!m) return null;
  const n = Number(m[1]);
  if (m[2] === "" && n !== 0) return null;
  return m[2] === "h" ? n * 60 : n;
}

export function same(a: unknown, b: unknown): boolean {
  return JSON.stringify(a) === JSON.stringify(b);
}

// Where a value sits from tightest up, or null when the setting doesn't take it.
export function order(s: Pick<PostureSetting, "values" | "postures">, v: unknown): number | null {
  if (s.values) {
    const i = s.values.findIndex((x) => same(x, v));
    return i < 0 ? null : i;
  }
  if (typeof v === "number") return v;
  return minutes(v);
}

// One value is looser than another when it comes later among an enum's values, or is larger.
export function looser(s: Pick<PostureSetting, "values" | "postures">, from: unknown, to: unknown): boolean {
  const a = order(s, from);
  const b = order(s, to);
  return a !== null && b !== null && b > a;
}

const WORDS: Record<string, Record<string, string>> = {
  write_window_browser: { same: "The same" },
  resume: { ride: "Rides the window", ask: "Always asks" },
  browser_console: { full: "Do everything", admin: "Everything but Owner acts", view: "Read only", off: "Nothing" },
  admin_approve: { "oidc-auto": "Computers and browsers", "oidc-auto-computers": "Computers only", manual: "Never" },
  intake_mode: { off: "Off", allowed: "Allowed orgs", anyone: "Anyone" },
};
// Settings drawn as a switch: on at this value.
export const SWITCH_ON: Record<string, unknown> = { warp: "allow", tech_approve: "oidc-auto", join_tpm: true };

export function durationWords(v: string): string {
  const m = minutes(v);
  if (m === null) return v;
  if (m === 0) return "0";
  if (m % 60 === 0) return m === 60 ? "1 hour" : `${m / 60} hours`;
  return m === 1 ? "1 minute" : `${m} minutes`;
}

// How a setting's value reads in a row or a card.
export function valueWords(key: string, v: unknown): string {
  if (key in SWITCH_ON) return same(v, SWITCH_ON[key]) ? "On" : "Off";
  const w = WORDS[key]?.[String(v)];
  if (w) return w;
  if (typeof v === "number") return String(v);
  if (typeof v === "string") return durationWords(v);
  return v === undefined ? "—" : JSON.stringify(v);
}

// A select's choices: an enum's values; for a count or a duration the presets' values and its
// own, tightest first.
export function choices(s: PostureSetting): unknown[] {
  if (s.values) return s.values;
  const all: unknown[] = [];
  for (const v of [...Object.values(s.postures), s.value]) if (v !== undefined && !all.some((x) => same(x, v))) all.push(v);
  return all.sort((a, b) => (order(s, a) ?? 0) - (order(s, b) ?? 0));
}

// ---- who may change what --------------------------------------------------------------------

export const ONLY_OWNERS = "Only Owners can do this.";
export const OWNERS_LOOSEN = "Only Owners can loosen. Admins can tighten.";

// What a pick of a value does: "same" (nothing), "viewer" (sends nothing), a refusal's words, or
// "" when its card may open. The role is "" while unknown.
export function judge(role: string, s: PostureSetting, to: unknown, setRole = "admin"): string {
  if (same(s.value, to)) return "same";
  if (role !== "" && rank(role) < rank(setRole)) return "viewer";
  if (role === "" || role === "owner") return "";
  if (s.tighten === "owner") return ONLY_OWNERS;
  if (looser(s, s.value, to) && s.loosen !== "admin") return OWNERS_LOOSEN;
  return "";
}

// ---- presets ------------------------------------------------------------------------------------

export interface Change {
  key: string;
  from: unknown;
  to: unknown;
  looser: boolean;
}

// Every setting whose preset value differs from its value.
export function presetDiff(p: Posture, preset: string): Change[] {
  const out: Change[] = [];
  for (const s of p.settings) {
    if (!(preset in s.postures)) continue;
    const to = s.postures[preset];
    if (same(s.value, to)) continue;
    out.push({ key: s.key, from: s.value, to, looser: looser(s, s.value, to) });
  }
  return out;
}

// Control's own dry run, when it answers with its changes.
export function dryChanges(result: unknown): Change[] | null {
  if (!isRec(result) || !Array.isArray(result["changes"])) return null;
  return (result["changes"] as unknown[]).filter(isRec).map((c) => ({
    key: str(c["key"]),
    from: c["from"],
    to: c["to"],
    looser: c["looser"] === true,
  }));
}

// A non-Owner's move with any looser change is refused.
export function moveRefusal(role: string, changes: Change[]): string {
  if (role === "" || role === "owner") return "";
  return changes.some((c) => c.looser) ? ONLY_OWNERS : "";
}

function settingsGet(n: number): string {
  return n === 1 ? "1 setting gets" : `${n} settings get`;
}
// "2 settings get stricter, 1 setting gets looser", or that its own settings follow it again.
export function countLine(changes: Change[]): string {
  const tighter = changes.filter((c) => !c.looser).length;
  const loose = changes.length - tighter;
  const parts: string[] = [];
  if (tighter > 0) parts.push(`${settingsGet(tighter)} stricter`);
  if (loose > 0) parts.push(`${settingsGet(loose)} looser`);
  return parts.length > 0 ? parts.join(", ") : "Its own settings follow the posture again";
}

export function presetWord(p: string): string {
  return p === "" ? "" : p[0]!.toUpperCase() + p.slice(1);
}

// ---- partners --------------------------------------------------------------------------------

// A handle as typed: trimmed, lower-case, the registry domain taken off.
export function partnerHandle(typed: string, registryDomain: string): string {
  let h = typed.trim().toLowerCase();
  const suffix = `.${registryDomain.toLowerCase()}`;
  if (h.endsWith(suffix) && h.length > suffix.length) h = h.slice(0, -suffix.length);
  return h;
}

// ---- sign-in trust -----------------------------------------------------------------------------

export interface TrustRuleLike {
  issuer: string;
  client_id: string;
  claim: string;
  partner?: string;
}
// One of the org's sign-ins: a distinct issuer and client id pair among its rules, in the
// rules' order.
export interface SignIn {
  issuer: string;
  client_id: string;
  partner: string;
}
export function signIns(rules: readonly TrustRuleLike[]): SignIn[] {
  const out: SignIn[] = [];
  for (const r of rules)
    if (r.issuer !== "" && !out.some((s) => s.issuer === r.issuer && s.client_id === r.client_id))
      out.push({ issuer: r.issuer, client_id: r.client_id, partner: r.partner ?? "" });
  return out;
}

// The claims a rule may test: groups first, then the ones the rules use.
export function claimChoices(rules: readonly TrustRuleLike[]): string[] {
  const out = ["groups"];
  for (const r of rules) if (r.claim !== "" && !out.includes(r.claim)) out.push(r.claim);
  return out;
}

// An issuer shown short: its host, "/…/" and the last part of its path.
export function shortIssuer(issuer: string): string {
  try {
    const u = new URL(issuer);
    const parts = u.pathname.split("/").filter((p) => p !== "");
    return parts.length > 0 ? `${u.host}/\u2026/${parts[parts.length - 1]}` : u.host;
  } catch {
    return issuer;
  }
}

export interface RuleForm {
  issuer: string;
  client_id: string;
  claim: string;
  value: string;
  role: string;
  devices: boolean;
}

// The form's own checks, in the order a person fills it.
export function ruleCheck(f: RuleForm): string {
  if (f.issuer === "") return "no sign-in to trust yet";
  if (f.client_id.trim() === "") return "the client id is required";
  if (f.value.trim() === "") return "the value is required";
  return "";
}

// An Admin asking for a rule that grants Admin is refused before anything is sent; "" otherwise
// (an Owner may; an unknown role lets control decide; the roles below never reach the form).
export function ruleRefusal(mine: string, role: string, org: string): string {
  if (role !== "admin" || mine !== "admin") return "";
  return `A rule that grants Admin needs an Owner of ${org}. You\u2019re an Admin.`;
}

export function roleTitle(role: string): string {
  return role === "" ? "" : role[0]!.toUpperCase() + role.slice(1);
}

// ---- You -----------------------------------------------------------------------------------------

// Time left in hours and minutes: "7 h 52 m", "52 m", "1 h".
export function hoursMinutes(ms: number): string {
  const total = Math.max(0, Math.floor(ms / 60_000));
  const h = Math.floor(total / 60);
  const m = total % 60;
  if (h === 0) return `${m} m`;
  return m === 0 ? `${h} h` : `${h} h ${m} m`;
}

// The session's idle time left: the idle limit `me show` gave, less the time since that answer
// (each answer restarts it), to the minute; "" while the limit isn't known.
export function idleLeft(session: unknown, answeredAt: string, now: number): string {
  if (!isRec(session) || typeof session["idle_ms"] !== "number" || !(session["idle_ms"] > 0)) return "";
  const at = Date.parse(answeredAt);
  const since = Number.isFinite(at) ? Math.max(0, now - at) : 0;
  return hoursMinutes(session["idle_ms"] - since);
}

// The Join codes page's pure logic: the codes as read, which are active, the words of each
// column, the Add a device form's choices, checks and summary, the card's words, and the checks
// an install set must pass before its lines are shown.
import { peopleOf } from "../../frame/people";
import type { TagInfo } from "../../frame/tags";
import { plural } from "../overview/model";

export type Kind = "device" | "fleet" | "infra";

export interface Code {
  hash: string;
  kind: Kind;
  used: number;
  cap: number;
  zone: string;
  expires_at: string;
  revoked: boolean;
  created_by: string;
}

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);
const num = (v: unknown): number => (typeof v === "number" && Number.isFinite(v) ? v : 0);
const str = (v: unknown): string => (typeof v === "string" ? v : "");

// `code list`'s rows; codes of other kinds are not listed.
export function toCodes(v: unknown): Code[] {
  const list = Array.isArray(v) ? v : isRecord(v) && Array.isArray(v["codes"]) ? (v["codes"] as unknown[]) : [];
  return list.flatMap((c) => {
    if (!isRecord(c)) return [];
    const kind = str(c["kind"]);
    if (kind !== "device" && kind !== "fleet" && kind !== "infra") return [];
    if (str(c["hash"]) === "") return [];
    return [
      {
        hash: str(c["hash"]),
        kind,
        used: num(c["used"] ?? c["uses"]),
        cap: num(c["cap"]),
        zone: str(c["zone"]),
        expires_at: str(c["expires_at"]),
        revoked: c["revoked"] === true,
        created_by: str(c["created_by"]),
      },
    ];
  });
}

export function usedUp(c: Code): boolean {
  return c.cap > 0 && c.used >= c.cap;
}
export function expired(c: Code, now: number): boolean {
  const t = Date.parse(c.expires_at);
  return c.expires_at !== "" && (Number.isNaN(t) || t <= now);
}
// Active: not revoked, used fewer times than its cap, not expired.
export function isActive(c: Code, now: number): boolean {
  return !c.revoked && !usedUp(c) && !expired(c, now);
}

export type Tab = "active" | "used";
export function tabRows(codes: readonly Code[], tab: Tab, now: number): Code[] {
  return codes.filter((c) => isActive(c, now) === (tab === "active"));
}

const pad = (n: number): string => String(n).padStart(2, "0");
const MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];
function dayStart(t: number): number {
  const d = new Date(t);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
}
function calendarDays(from: number, to: number): number {
  return Math.round((dayStart(to) - dayStart(from)) / 86_400_000);
}
export function dayWords(t: number): string {
  const d = new Date(t);
  return `${d.getDate()} ${MONTHS[d.getMonth()]}`;
}

// When an active code expires, by calendar day; else why it no longer works.
export function expiresWords(c: Code, now: number): string {
  if (c.revoked) return "revoked";
  if (usedUp(c)) return "used";
  const t = Date.parse(c.expires_at);
  if (c.expires_at === "") return "—";
  if (Number.isNaN(t) || t <= now) return Number.isNaN(t) ? "expired" : `expired ${dayWords(t)}`;
  return whenWords(t, now);
}
// "today 14:05", "tomorrow 09:00", "in 5 days".
export function whenWords(t: number, now: number): string {
  const days = calendarDays(now, t);
  const d = new Date(t);
  const hm = `${pad(d.getHours())}:${pad(d.getMinutes())}`;
  if (days <= 0) return `today ${hm}`;
  if (days === 1) return `tomorrow ${hm}`;
  return `in ${days} days`;
}

export function usedWords(c: Code): string {
  return `${c.used} of ${c.cap}`;
}
export function zoneWords(c: Code): string {
  if (c.kind === "infra") return "infra";
  return c.zone === "" ? "—" : c.zone;
}
// The maker's name from people list, else the id without "user:".
export function madeBy(c: Code, people: ReadonlyMap<string, string>): string {
  const id = c.created_by.startsWith("user:") ? c.created_by.slice(5) : c.created_by;
  return people.get(id) ?? id;
}
export function toPeople(v: unknown): Map<string, string> {
  const out = new Map<string, string>();
  const list = peopleOf(v) ?? [];
  for (const p of list) if (isRecord(p) && str(p["id"]) !== "" && str(p["name"]) !== "") out.set(str(p["id"]), str(p["name"]));
  return out;
}
export const INFRA_TIP = "An edge node’s code, made with edge ignition: it boots one gateway or relay.";
export const FOOT_TIP = "A code is shown in full once, when it is made; Orvane keeps only its hash.";

// The hash as a row shows it: its first 12 hex digits (the whole one in its title).
export function shortHash(hash: string): string {
  return hash.slice(0, 12);
}

// A Tech revokes device codes only; fleet and edge-node codes need an Admin.
export function revokeRole(c: Pick<Code, "kind">): string {
  return c.kind === "device" ? "" : "admin";
}
export function revokeTitle(c: Code): string {
  return `Revoke ${c.kind} code ${shortHash(c.hash)}`;
}
export function revokeLine(org: string, c: Code): string {
  const n = c.used;
  return `${org} · the ${plural(n, "device", "devices")} that joined with it ${n === 1 ? "stays" : "stay"}; no new ones.`;
}
export function footWords(tab: Tab, n: number): string {
  return tab === "active" ? `${n} active` : `${n} used or expired`;
}

// ---- Add a device ---------------------------------------------------------------------------

export type NewKind = "device" | "fleet";
export const VALID_FOR: Record<NewKind, { ttl: string; words: string }[]> = {
  device: [
    { ttl: "1h", words: "1 hour" },
    { ttl: "24h", words: "24 hours" },
    { ttl: "168h", words: "7 days" },
  ],
  fleet: [
    { ttl: "24h", words: "24 hours" },
    { ttl: "168h", words: "7 days" },
    { ttl: "720h", words: "30 days" },
  ],
};
export const DEFAULT_TTL: Record<NewKind, string> = { device: "24h", fleet: "168h" };

// Switching kind keeps the choice when the new kind offers it, else its default.
export function ttlFor(kind: NewKind, ttl: string): string {
  return VALID_FOR[kind].some((c) => c.ttl === ttl) ? ttl : DEFAULT_TTL[kind];
}
export function ttlWords(ttl: string): string {
  for (const k of ["device", "fleet"] as const) for (const c of VALID_FOR[k]) if (c.ttl === ttl) return c.words;
  return ttl;
}

export interface AddForm {
  kind: NewKind;
  cap: string; // the fleet's cap as typed
  ttl: string;
  zone: string;
  groups: string[];
  profiles: string[];
  hold: boolean;
}

// A fleet's cap: a whole number from 1 up, written without a leading zero.
export function capOf(f: Pick<AddForm, "kind" | "cap">): number | null {
  if (f.kind === "device") return 1;
  const t = f.cap.trim();
  return /^[1-9][0-9]{0,8}$/.test(t) ? Number(t) : null;
}

export function addError(f: AddForm): string {
  if (capOf(f) === null) return "a fleet code needs a device cap";
  if (f.zone === "") return "no zone";
  return "";
}

export function addFlags(f: AddForm): { name: string; value: string }[] {
  // A cap that isn't one is left out, so the form's own words say why.
  const cap = capOf(f);
  const flags: { name: string; value: string }[] = [{ name: "kind", value: f.kind }];
  if (cap !== null) flags.push({ name: "cap", value: String(cap) });
  flags.push({ name: "ttl", value: f.ttl }, { name: "zone", value: f.zone });
  if (f.groups.length > 0) flags.push({ name: "groups", value: f.groups.join(",") });
  if (f.profiles.length > 0) flags.push({ name: "profiles", value: f.profiles.join(",") });
  if (f.hold) flags.push({ name: "require_approval", value: "true" });
  return flags;
}

export function addSummary(f: AddForm): string {
  const cap = capOf(f);
  const parts = [f.kind === "device" ? "1 device" : `Up to ${cap ?? "?"} devices`, ttlWords(f.ttl)];
  if (f.zone !== "") parts.push(f.zone);
  parts.push(...f.profiles);
  if (f.hold) parts.push("held for approval");
  return parts.join(" · ");
}

export function noProfilesWords(zone: string): string {
  return `The ${zone} zone takes no profile ports: choose a zone that does, or turn its Profile ports on in Firewall.`;
}

// A tag a Tech may put on a new code: marked for techs, not used by a share either way, not used
// for egress.
export function techMayApply(t: TagInfo, role: string): boolean {
  return role !== "tech" || (t.techs_may_apply && t.grants_served === 0 && t.grants_received === 0 && t.egress === 0);
}

// ---- the card -------------------------------------------------------------------------------

export interface Files {
  name: string;
  url: string;
  sha256: string;
}
export interface InstallSet {
  version: string;
  windows: string;
  linux: string;
  files: { windows: Files; linux: Files };
}

export interface Card {
  code: string;
  link: string;
  kind: NewKind;
  cap: number;
  expires_at: string;
  warning: string;
  zone: string;
  install: InstallSet | null;
}

export function toCard(v: unknown, store: string): Card | null {
  if (!isRecord(v) || str(v["code"]) === "" || str(v["link"]) === "") return null;
  const kind = str(v["kind"]) === "fleet" ? "fleet" : "device";
  const card: Card = {
    code: str(v["code"]),
    link: str(v["link"]),
    kind,
    cap: num(v["cap"]) || 1,
    expires_at: str(v["expires_at"]),
    warning: str(v["warning"]),
    zone: str(v["zone"]),
    install: null,
  };
  card.install = checkInstall(v["install_lines"], card.code, card.link, store);
  return card;
}

export function joinCommand(link: string): string {
  return `orvane join --link "${link}"`;
}
export function cardFor(c: Pick<Card, "kind" | "cap" | "zone">, org: string): string {
  const n = plural(c.cap, "device", "devices");
  return `For ${c.kind === "fleet" ? "up to " : ""}${n} in ${org} · zone ${c.zone}`;
}
export function shownOnce(c: Pick<Card, "cap" | "expires_at">, now: number): string {
  const t = Date.parse(c.expires_at);
  const when = Number.isNaN(t) ? c.expires_at : whenWords(t, now);
  return `Shown once · expires ${when}, or when ${c.cap === 1 ? "1 device joins" : `${c.cap} devices join`}`;
}
export function warningWords(org: string): string {
  return `${org} isn’t discoverable, so the link and QR won’t work yet.`;
}
export const INSTALL_TIP = "Release-signed builds only. The installer asks for the join link; it never goes on the command line.";

const RELEASE = /^[0-9]+\.[0-9]+\.[0-9]+[A-Za-z0-9.+-]*$/;
const HEX64 = /(^|[^0-9A-Fa-f])[0-9A-Fa-f]{64}([^0-9A-Fa-f]|$)/;
const FILE = /^[A-Za-z0-9_+-][A-Za-z0-9._+-]*$/;
// Control, bidirectional and zero-width characters.
const HIDDEN = /[\u0000-\u001f\u007f-\u009f\u061c\u200b-\u200f\u202a-\u202e\u2060-\u2069\ufeff]/;

function compact(s: string): string {
  return s.replace(/[-\s]/g, "").toUpperCase();
}

// The install set, when every check passes; null otherwise (the card shows no installer).
export function checkInstall(v: unknown, code: string, link: string, store: string): InstallSet | null {
  if (!isRecord(v)) return null;
  const version = str(v["version"]);
  if (!RELEASE.test(version)) return null;
  const folder = `${store.replace(/\/+$/, "")}/${version}/`;
  const line = (text: unknown, script: string): string | null => {
    if (typeof text !== "string" || text.trim() === "" || HIDDEN.test(text)) return null;
    if (!text.includes(folder + script) || !HEX64.test(text)) return null;
    if (text.includes("orvane://") || text.includes(link)) return null;
    if (code !== "" && (text.includes(code) || compact(text).includes(compact(code)))) return null;
    return text;
  };
  const windows = line(v["windows"], "get.ps1");
  const linux = line(v["linux"], "get.sh");
  if (windows === null || linux === null) return null;
  const files = v["files"];
  if (!isRecord(files)) return null;
  const file = (f: unknown): Files | null => {
    if (!isRecord(f)) return null;
    const name = str(f["name"]);
    const url = str(f["url"]);
    const sha256 = str(f["sha256"]);
    if (!FILE.test(name) || url !== folder + name || !/^[0-9A-Fa-f]{64}$/.test(sha256)) return null;
    return { name, url, sha256 };
  };
  const w = file(files["windows"]);
  const l = file(files["linux"]);
  if (!w || !l) return null;
  return { version, windows, linux, files: { windows: w, linux: l } };
}

// Linux when the web view reports Linux that isn't Android, else Windows.
export function installOS(userAgent: string): "linux" | "windows" {
  return /Linux/.test(userAgent) && !/Android/.test(userAgent) ? "linux" : "windows";
}

// People and Approvals as plain data: the records control answers with, read defensively, and
// the rules the pages draw from them (role steps, invite defaults and lifetimes, tags, words).
import { rank, roleWord } from "../../frame/pages";
import { possessive } from "../../words";

export type Rec = Record<string, unknown>;
export const isRec = (v: unknown): v is Rec => typeof v === "object" && v !== null && !Array.isArray(v);
export const str = (v: unknown): string => (typeof v === "string" ? v : "");
const list = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);

// ---- records ---------------------------------------------------------------------------------

export interface RoleBind {
  role: string;
  source: string; // "direct" or a trust rule's id
}
export interface Person {
  id: string;
  name: string;
  ident: string;
  home_org: string;
  roles: RoleBind[];
}
export interface Rule {
  issuer: string;
  client_id: string;
  role: string;
  outside_people: number;
}
export interface AdminDevice {
  kid: string;
  name: string;
  user_id: string;
  status: string;
  person_name: string;
  person_ident: string;
  tpm: boolean;
  created_at: string;
}
export interface OutsideDevice {
  user_id: string;
  home_org: string;
  kid: string;
  first_seen: string;
}
export interface Invite {
  id: string;
  kind: string; // "add-device" or a join
  name: string;
  handle: string;
  role: string;
  person: string;
  user: string;
  approves_device: boolean;
  minted_by: string;
  minted_at: string;
  expires_at: string;
  state: string; // open, used, expired, revoked
}
export interface TechDevice {
  kid: string;
  user_id: string;
  name: string;
  status: string;
  last_mint_at: string;
}
export interface TechOutside {
  kid: string;
  user_id: string;
  home_org: string;
  first_seen: string;
  blocked: boolean;
}
export interface Tech {
  devices: TechDevice[];
  outside: TechOutside[];
  blocked: { kid: string; blocked_by: string; created_at: string }[];
  mints: { kid: string; user_id: string; issued_at: string }[];
  home_orgs: Record<string, string>;
}

function rolesOf(v: unknown, fallback: string): RoleBind[] {
  const out = list(v)
    .filter(isRec)
    .map((r) => ({ role: str(r["role"]), source: str(r["source"]) || "direct" }))
    .filter((r) => r.role !== "");
  if (out.length === 0 && fallback !== "") out.push({ role: fallback, source: "direct" });
  return out;
}

export function toPeople(v: unknown): Person[] {
  const rows = isRec(v) ? list(v["people"]) : list(v);
  return rows.filter(isRec).map((p) => ({
    id: str(p["id"]),
    name: str(p["name"]),
    ident: str(p["ident"]),
    home_org: str(p["home_org"]),
    roles: rolesOf(p["roles"], str(p["role"])),
  }));
}
export function toRules(v: unknown): Rule[] {
  return (isRec(v) ? list(v["rules"]) : []).filter(isRec).map((r) => ({
    issuer: str(r["issuer"]),
    client_id: str(r["client_id"]),
    role: str(r["role"]),
    outside_people: typeof r["outside_people"] === "number" ? r["outside_people"] : 0,
  }));
}

// A record control gives as JSON or as base64 of it (a passkey, an approval's subject).
function recOf(v: unknown): Rec {
  if (isRec(v)) return v;
  if (typeof v === "string" && v !== "") {
    try {
      const parsed: unknown = JSON.parse(atob(v));
      return isRec(parsed) ? parsed : {};
    } catch {
      return {};
    }
  }
  return {};
}

export function toAdminDevices(v: unknown): AdminDevice[] {
  return list(v)
    .filter(isRec)
    .map((d) => ({
      kid: str(d["kid"]),
      name: str(d["name"]),
      user_id: str(d["user_id"]),
      status: str(d["status"]),
      person_name: str(d["person_name"]),
      person_ident: str(d["person_ident"]),
      tpm: str(recOf(d["passkey"])["att_fmt"]) === "tpm",
      created_at: str(d["created_at"]),
    }));
}
export function toOutside(v: unknown): OutsideDevice[] {
  return list(v)
    .filter(isRec)
    .map((d) => ({ user_id: str(d["user_id"]), home_org: str(d["home_org"]), kid: str(d["kid"]), first_seen: str(d["first_seen"]) }));
}
export function toInvites(v: unknown): Invite[] {
  return list(v)
    .filter(isRec)
    .map((i) => ({
      id: str(i["id"]),
      kind: str(i["kind"]),
      name: str(i["name"]),
      handle: str(i["handle"]),
      role: str(i["role"]),
      person: str(i["person"]),
      user: str(i["user"]),
      approves_device: i["approves_device"] === true,
      minted_by: str(i["minted_by"]),
      minted_at: str(i["minted_at"]),
      expires_at: str(i["expires_at"]),
      state: str(i["state"]) || "open",
    }));
}
export function toTech(v: unknown): Tech {
  const r = isRec(v) ? v : {};
  const homes: Record<string, string> = {};
  if (isRec(r["home_orgs"])) for (const [k, n] of Object.entries(r["home_orgs"])) if (typeof n === "string") homes[k] = n;
  return {
    devices: list(r["devices"])
      .filter(isRec)
      .map((d) => ({ kid: str(d["kid"]), user_id: str(d["user_id"]), name: str(d["name"]), status: str(d["status"]), last_mint_at: str(d["last_mint_at"]) })),
    outside: list(r["outside"])
      .filter(isRec)
      .map((d) => ({ kid: str(d["kid"]), user_id: str(d["user_id"]), home_org: str(d["home_org"]), first_seen: str(d["first_seen"]), blocked: d["blocked"] === true })),
    blocked: list(r["blocked"])
      .filter(isRec)
      .map((d) => ({ kid: str(d["kid"]), blocked_by: str(d["blocked_by"]), created_at: str(d["created_at"]) })),
    mints: list(r["mints"])
      .filter(isRec)
      .map((d) => ({ kid: str(d["kid"]), user_id: str(d["user_id"]), issued_at: str(d["issued_at"]) })),
    home_orgs: homes,
  };
}

// ---- people --------------------------------------------------------------------------------------

// The person's role: the highest they hold.
export function roleOf(p: Pick<Person, "roles">): string {
  let best = "";
  for (const r of p.roles) if (rank(r.role) > rank(best)) best = r.role;
  return best;
}

export function initials(name: string): string {
  const words = name.trim().split(/\s+/).filter((w) => w !== "");
  if (words.length === 0) return "?";
  const first = words[0]![0]!;
  const last = words.length > 1 ? words[words.length - 1]![0]! : "";
  return (first + last).toUpperCase();
}

const nameKey = (n: string): string => n.toLowerCase().replace(/\s+/g, "");
// The others whose name is the same, case and spaces ignored.
export function sameNames(p: Person, all: Person[]): Person[] {
  const k = nameKey(p.name);
  return k === "" ? [] : all.filter((o) => o.id !== p.id && nameKey(o.name) === k);
}

export const article = (role: string): string => (/^[aeiou]/i.test(role) ? "an" : "a");

export type RoleStep = { verb: "bind" | "unbind"; role: string };
// Making someone `target`: bind it unless held, then unbind every direct role above it, highest
// first. A role above it given by a trust rule makes the change impossible from here; Owner is
// never part of it.
export function roleSteps(roles: RoleBind[], target: string): { steps: RoleStep[]; blocked: boolean } {
  const mine = roles.filter((r) => r.role !== "owner");
  const above = mine.filter((r) => rank(r.role) > rank(target)).sort((a, b) => rank(b.role) - rank(a.role));
  if (above.some((r) => r.source !== "direct")) return { steps: [], blocked: true };
  const steps: RoleStep[] = [];
  if (!mine.some((r) => r.role === target)) steps.push({ verb: "bind", role: target });
  for (const r of above) steps.push({ verb: "unbind", role: r.role });
  return { steps, blocked: false };
}

// The card's line for a role change.
export function roleChangeLine(org: string, steps: RoleStep[]): string {
  const parts: string[] = [];
  if (steps.length > 1) parts.push(`${steps.length} commands, each with your passkey`);
  if (steps.some((s) => s.role === "admin")) parts.push("the Owners are told");
  return parts.length === 0 ? `${org} · their role changes.` : `${org} · ${parts.join("; ")}.`;
}

// What a role change refused part-way leaves, in plain words.
export function partlyDone(steps: RoleStep[], landed: number, code: string, refused: boolean, words: string): string {
  const done = steps.slice(0, landed).map((s) => `${roleWord(s.role)} ${s.verb === "bind" ? "is bound" : "is removed"}`);
  const bad = steps[landed];
  if (!bad) return done.join("; ");
  let failed = `${bad.verb === "bind" ? "binding " : "removing "}${roleWord(bad.role)}`;
  failed += refused ? " was refused" : ` didn\u2019t finish (${code})`;
  if (bad.verb === "unbind" && refused) failed += `: still ${article(bad.role)} ${roleWord(bad.role)}`;
  const tail = words !== "" ? ` ${words}` : "";
  return `${[...done, failed].join("; ")}.${tail}`;
}

// Partner staff are shown by a tag, never a name: the last 4 characters of their user id after
// its last "_" or "-", longer while another partner person's id ends the same.
export function partnerTags(ids: string[]): Record<string, string> {
  const tail = (id: string): string => {
    const cut = Math.max(id.lastIndexOf("_"), id.lastIndexOf("-"));
    return cut >= 0 ? id.slice(cut + 1) : id;
  };
  const uniq = [...new Set(ids)];
  const out: Record<string, string> = {};
  for (const id of uniq) {
    const t = tail(id);
    let n = Math.min(4, t.length);
    while (n < t.length && uniq.some((o) => o !== id && tail(o).endsWith(t.slice(-n)))) n++;
    out[id] = t.slice(-n);
  }
  return out;
}

// "a, b and c".
export function joinNames(names: string[]): string {
  if (names.length <= 1) return names.join("");
  return `${names.slice(0, -1).join(", ")} and ${names[names.length - 1]}`;
}

// ---- invites ---------------------------------------------------------------------------------------

// Open invites are the pending ones: not used, not revoked, and not past their expiry (a list read
// a while ago may still say open).
export function isPending(inv: Pick<Invite, "state" | "expires_at">, now: number): boolean {
  if (inv.state !== "open") return false;
  const t = Date.parse(inv.expires_at);
  return !Number.isFinite(t) || t > now;
}

// The computer switch's default: never for an Owner; on for a Tech or Viewer, and for any role in
// an SSO org; off for an Admin without SSO.
export function approveDefault(role: string, sso: boolean): boolean {
  if (role === "owner") return false;
  if (role === "admin") return sso;
  return true;
}

// The org is an SSO org when its trust rules name exactly one identity provider.
export function ssoOrg(rules: { issuer: string; client_id: string }[]): boolean {
  return new Set(rules.map((r) => `${r.issuer}\u0000${r.client_id}`)).size === 1;
}

export function inviteLife(approve: boolean, workSignIn: boolean): string {
  return approve && !workSignIn ? "48 hours" : "7 days";
}

// --approve_device as sent: true when on; false only when the role's default would be on; never
// for an Owner.
export function approveFlag(role: string, on: boolean, sso: boolean): string | null {
  if (role === "owner") return null;
  if (on) return "true";
  return approveDefault(role, sso) ? "false" : null;
}

// A work sign-in as people sign in: one "@" with text on both sides, at most 254 bytes, no spaces
// or control characters.
export function validWorkSignIn(upn: string): boolean {
  if (new TextEncoder().encode(upn).length > 254) return false;
  if (/[\s\u0000-\u001f\u007f]/.test(upn)) return false;
  const parts = upn.split("@");
  return parts.length === 2 && parts[0] !== "" && parts[1] !== "";
}

// How long an invite is good for, for "good for …".
export function lifeWords(ms: number): string {
  const plural = (n: number, w: string): string => `${n} ${w}${n === 1 ? "" : "s"}`;
  if (ms > 49 * 3_600_000) return plural(Math.floor(ms / 86_400_000), "day");
  if (ms >= 3_600_000) return plural(Math.floor(ms / 3_600_000), "hour");
  return plural(Math.max(0, Math.floor(ms / 60_000)), "minute");
}

// The join command for a link: quoted when it isn't a plain word (single quotes, an inner quote
// doubled).
export function joinCommand(link: string, code: string): string {
  if (link === "") return `orvane signup --invite ${code}`;
  const plain = /^[A-Za-z0-9_./:@%+=,-]+$/.test(link);
  return `orvane join ${plain ? link : `'${link.replace(/'/g, "''")}'`}`;
}

// An Admin's rows that are an Owner's: an Owner invite, or another device for someone who holds
// Owner or a role at or above the Admin's own (not the Admin's own).
export function ownersInvite(inv: Invite, mine: string, me: string, roleOfUser: (id: string) => string): boolean {
  if (inv.role === "owner") return true;
  if (inv.kind !== "add-device" || inv.user === "" || inv.user === me) return false;
  const theirs = roleOfUser(inv.user);
  return theirs === "owner" || (theirs !== "" && rank(theirs) >= rank(mine));
}

// ---- times -------------------------------------------------------------------------------------------

const dayStart = (t: number): number => {
  const d = new Date(t);
  d.setHours(0, 0, 0, 0);
  return d.getTime();
};
function ageWords(ms: number): string {
  if (ms < 60_000) return "just now";
  if (ms < 3_600_000) return `${Math.floor(ms / 60_000)} m ago`;
  return `${Math.floor(ms / 3_600_000)} h ago`;
}
// A time by calendar day: today in the past as its age, "today" for later today, yesterday,
// tomorrow, "N days ago", "in N days".
export function dayWords(at: string, now: number): string {
  const t = Date.parse(at);
  if (!Number.isFinite(t)) return "—";
  const days = Math.round((dayStart(t) - dayStart(now)) / 86_400_000);
  if (days === 0) return t <= now ? ageWords(now - t) : "today";
  if (days === -1) return "yesterday";
  if (days === 1) return "tomorrow";
  return days < 0 ? `${-days} days ago` : `in ${days} days`;
}
export function age(at: string, now: number): string {
  const t = Date.parse(at);
  if (!Number.isFinite(t)) return "";
  const ms = Math.max(0, now - t);
  if (ms >= 86_400_000) return `${Math.floor(ms / 86_400_000)} d ago`;
  return ageWords(ms);
}

export function ordinal(n: number): string {
  const m100 = n % 100;
  if (m100 >= 11 && m100 <= 13) return `${n}th`;
  return `${n}${["th", "st", "nd", "rd"][n % 10] ?? "th"}`;
}

// ---- approvals -----------------------------------------------------------------------------------------

export interface Approval {
  id: string;
  kind: string;
  subject: Rec;
  requested_by: string;
  created_at: string;
  expires_at: string;
  org_id: string;
  state: string;
}
export function toApprovals(v: unknown, now: number): Approval[] {
  return list(v)
    .filter(isRec)
    .map((a) => ({
      id: str(a["id"]),
      kind: str(a["kind"]),
      subject: recOf(a["subject"]),
      requested_by: str(a["requested_by"]),
      created_at: str(a["created_at"]),
      expires_at: str(a["expires_at"]),
      org_id: str(a["org_id"]),
      state: str(a["state"]) || "pending",
    }))
    .filter((a) => a.state === "pending" && !(Date.parse(a.expires_at) <= now));
}

// tech approve's --org: the approval's own org id, else this session's, whichever first begins
// "org_"; none when neither does.
export function techApproveOrg(approvalOrg: string, sessionOrg: string): string | null {
  for (const o of [approvalOrg, sessionOrg]) if (o.startsWith("org_")) return o;
  return null;
}

// "ends in 40 m" or, from an hour, "ends in 2 h".
export function endsIn(expiresAt: string, now: number): string {
  const t = Date.parse(expiresAt);
  if (!Number.isFinite(t)) return "";
  const ms = Math.max(0, t - now);
  return ms >= 3_600_000 ? `ends in ${Math.floor(ms / 3_600_000)} h` : `ends in ${Math.floor(ms / 60_000)} m`;
}

// When an admin device was asked for: "yesterday" between 24 and 48 hours ago, else the age.
export function askedWords(at: string, now: number): string {
  const t = Date.parse(at);
  if (!Number.isFinite(t)) return "";
  const ms = now - t;
  if (ms >= 86_400_000 && ms < 2 * 86_400_000) return "yesterday";
  return age(at, now);
}

export function personPossessive(name: string): string {
  return possessive(name);
}

// The approval a pending answer waits on: control names it as "(approval <id>)" in its words.
export function approvalIdIn(words: string): string {
  const m = /\(approval ([A-Za-z0-9][A-Za-z0-9_-]*)\)/.exec(words);
  return m ? m[1]! : "";
}

// The card an Owner role's removal shows while it waits for another Owner.
export function ownerWaitText(person: string, org: string, id: string): string {
  return `Removing ${possessive(person)} Owner role goes to ${possessive(org)} other Owner to approve (${id}).`;
}

// The card a refusal for the org's last Owner shows.
export function lastOwnerText(org: string): string {
  return `You\u2019re ${possessive(org)} only Owner, so the role stays. Invite another Owner first.`;
}
export const isLastOwnerRefusal = (words: string): boolean => /last owner/i.test(words);

// The tab a tablist key moves to: ← and → step over greyed tabs and wrap, Home and End go to the
// first and last open tab; any other key, or nowhere to go, gives null.
export function tabStep(tabs: { id: string; off?: boolean }[], current: string, key: string): string | null {
  const open = tabs.filter((t) => !t.off).map((t) => t.id);
  if (open.length === 0) return null;
  const at = open.indexOf(current);
  let next: string | undefined;
  if (key === "Home") next = open[0];
  else if (key === "End") next = open[open.length - 1];
  else if (key === "ArrowRight") next = open[at < 0 ? 0 : (at + 1) % open.length];
  else if (key === "ArrowLeft") next = open[at < 0 ? open.length - 1 : (at - 1 + open.length) % open.length];
  return next === undefined || next === current ? null : next;
}
